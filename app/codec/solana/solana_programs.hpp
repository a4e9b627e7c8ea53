#pragma once
// The native programs a vault pays through (System, SPL Token, Associated Token Account), the
// signed transaction's wire form, and Ed25519 keys for the throw-away signers Solana needs.

#include <array>
#include <cstdint>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/codec/solana/solana_message.hpp"
#include "app/codec/solana/solana_pubkey.hpp"

namespace pv::codec {

SolanaInstruction systemTransfer(const SolanaPubkey& from, const SolanaPubkey& to,
                                 std::uint64_t lamports);
// The classic Token program's Transfer; `authority` owns (or is delegated) `source`.
SolanaInstruction splTokenTransfer(const SolanaPubkey& source, const SolanaPubkey& destination,
                                   const SolanaPubkey& authority, std::uint64_t amount);
// Creates the associated token account unless it already exists.
SolanaInstruction ataCreateIdempotent(const SolanaPubkey& payer, const SolanaPubkey& ata,
                                      const SolanaPubkey& owner, const SolanaPubkey& mint,
                                      const SolanaPubkey& tokenProgram = tokenProgramId());

// Signatures in static-key order, then the message bytes (a v0 message includes its 0x80
// prefix). Throws pv::Error unless there is one signature per signer the message requires.
Bytes serializeSolanaTransaction(const std::vector<std::array<std::uint8_t, 64>>& signatures,
                                 ByteView message);

// `secretKey` is libsodium's (and web3.js's) form: the 32-byte seed, then the public key.
struct Ed25519KeyPair {
  SolanaPubkey publicKey;
  std::array<std::uint8_t, 64> secretKey{};
};
Ed25519KeyPair generateEd25519KeyPair();
std::array<std::uint8_t, 64> signEd25519(const Ed25519KeyPair& key, ByteView message);

}  // namespace pv::codec
