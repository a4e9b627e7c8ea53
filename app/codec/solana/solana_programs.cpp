/*
 * Builds transfer and token-account instructions, joins signatures to a message, and creates and
 * uses Ed25519 keys through libsodium. Each instruction pairs its data with an account list that
 * the target program reads by position, so the order of entries must stay. The bytes passed to
 * signEd25519 must be the same serialized message that serializeSolanaTransaction receives, or the
 * signatures will not verify.
 */
#include "app/codec/solana/solana_programs.hpp"

#include <sodium.h>

#include <string>

#include "app/codec/solana/borsh.hpp"
#include "app/codec/solana/solana_compact_u16.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

// The widths are part of each format: the system program reads a u32 instruction number, the token
// programs a single byte.
constexpr std::uint32_t kSystemTransfer = 2;
constexpr std::uint8_t kTokenTransfer = 3;
constexpr std::uint8_t kAtaCreateIdempotent = 1;

void ensureSodium() {
  // sodium_init() returns 1 when the library is already initialised, so only a negative result is
  // a failure and repeated calls do no harm.
  if (sodium_init() < 0) throw Error("libsodium could not be initialised");
}

}  // namespace

SolanaInstruction systemTransfer(const SolanaPubkey& from, const SolanaPubkey& to,
                                 std::uint64_t lamports) {
  BorshWriter data;
  data.u32(kSystemTransfer).u64(lamports);
  // The flags in each account entry are signer, then writable.
  return {systemProgramId(), {{from, true, true}, {to, false, true}}, data.take()};
}

SolanaInstruction splTokenTransfer(const SolanaPubkey& source, const SolanaPubkey& destination,
                                   const SolanaPubkey& authority, std::uint64_t amount) {
  BorshWriter data;
  // The data holds no decimals, so the amount is in the token's smallest unit.
  data.u8(kTokenTransfer).u64(amount);
  return {tokenProgramId(),
          {{source, false, true}, {destination, false, true}, {authority, true, false}},
          data.take()};
}

// Succeeds on chain even if the account already exists. `ata` must equal associatedTokenAddress()
// for the same owner, mint and token program, because the program derives it again.
SolanaInstruction ataCreateIdempotent(const SolanaPubkey& payer, const SolanaPubkey& ata,
                                      const SolanaPubkey& owner, const SolanaPubkey& mint,
                                      const SolanaPubkey& tokenProgram) {
  return {associatedTokenProgramId(),
          {{payer, true, true},
           {ata, false, true},
           {owner, false, false},
           {mint, false, false},
           {systemProgramId(), false, false},
           {tokenProgram, false, false}},
          Bytes{kAtaCreateIdempotent}};
}

Bytes serializeSolanaTransaction(const std::vector<std::array<std::uint8_t, 64>>& signatures,
                                 ByteView message) {
  // A versioned message carries its header after the prefix byte, a legacy one at the start.
  std::size_t headerAt = !message.empty() && (message[0] & 0x80) ? 1 : 0;
  // A lone version prefix has no header either, so the size must exceed headerAt; that also keeps
  // the next read in bounds.
  if (message.size() <= headerAt) throw Error("Solana message is empty");
  std::size_t required = message[headerAt];
  if (signatures.size() != required)
    throw Error("Solana transaction has " + std::to_string(signatures.size()) +
                " signatures; its message requires " + std::to_string(required));
  Bytes out;
  appendCompactU16(out, signatures.size());
  // Signature i belongs to account key i. Only the number is checked here, so the caller must
  // supply them in the order of the message's signers.
  for (const auto& s : signatures) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Ed25519KeyPair generateEd25519KeyPair() {
  ensureSodium();
  Ed25519KeyPair key;
  crypto_sign_keypair(key.publicKey.bytes.data(), key.secretKey.data());
  return key;
}

std::array<std::uint8_t, 64> signEd25519(const Ed25519KeyPair& key, ByteView message) {
  ensureSodium();
  std::array<std::uint8_t, 64> signature{};
  // The null argument skips the length output, as an Ed25519 signature always has 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       key.secretKey.data());
  return signature;
}

}  // namespace pv::codec
