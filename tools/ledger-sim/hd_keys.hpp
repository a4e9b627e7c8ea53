#pragma once
// The device's keys: BIP-39 seed from the recovery phrase, BIP-32 secp256k1 keys (Ethereum,
// TRON) and SLIP-10 Ed25519 keys (Solana), so a phrase gives the addresses a real Ledger shows.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/bytes.hpp"

namespace pv::sim {

using Path = std::vector<std::uint32_t>;
inline constexpr std::uint32_t kHardened = 0x80000000u;

using Seed = std::array<std::uint8_t, 64>;

// PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase. Words are separated by single
// spaces first; the phrase is not checked against the word list.
Seed mnemonicToSeed(std::string_view mnemonic, std::string_view passphrase = {});

// "m/44'/60'/0'/0/0", with or without "m/", hardened parts marked ', h or H.
// Throws pv::Error on anything else.
Path parsePath(std::string_view text);
std::string formatPath(const Path& path);

struct Secp256k1Key {
  std::array<std::uint8_t, 32> privateKey{};
  std::array<std::uint8_t, 32> chainCode{};
};
Secp256k1Key deriveSecp256k1(const Seed& seed, const Path& path);

struct Ed25519Key {
  std::array<std::uint8_t, 32> privateSeed{};
  std::array<std::uint8_t, 32> chainCode{};
  std::array<std::uint8_t, 32> publicKey{};
};
// SLIP-10 knows hardened derivation only for Ed25519: a plain index throws pv::Error.
Ed25519Key deriveEd25519(const Seed& seed, const Path& path);

}  // namespace pv::sim
