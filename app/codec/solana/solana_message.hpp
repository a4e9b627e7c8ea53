#pragma once
// Solana version-0 transaction messages: compiling instructions into the account table and
// compiled instructions, and the wire form every signer signs.

#include <cstdint>
#include <span>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/codec/solana/solana_pubkey.hpp"

namespace pv::codec {

struct SolanaAccountMeta {
  SolanaPubkey pubkey;
  bool isSigner = false;
  bool isWritable = false;
};

struct SolanaInstruction {
  SolanaPubkey programId;
  std::vector<SolanaAccountMeta> keys;
  Bytes data;
};

struct SolanaMessageHeader {
  std::uint8_t numRequiredSignatures = 0;
  std::uint8_t numReadonlySignedAccounts = 0;
  std::uint8_t numReadonlyUnsignedAccounts = 0;
  friend bool operator==(const SolanaMessageHeader&, const SolanaMessageHeader&) = default;
};

struct SolanaCompiledInstruction {
  std::uint8_t programIdIndex = 0;
  Bytes accountKeyIndexes;
  Bytes data;
  friend bool operator==(const SolanaCompiledInstruction&,
                         const SolanaCompiledInstruction&) = default;
};

struct SolanaAddressTableLookup {
  SolanaPubkey accountKey;
  Bytes writableIndexes;
  Bytes readonlyIndexes;
  friend bool operator==(const SolanaAddressTableLookup&,
                         const SolanaAddressTableLookup&) = default;
};

struct SolanaMessageV0 {
  SolanaMessageHeader header;
  std::vector<SolanaPubkey> staticAccountKeys;
  SolanaPubkey recentBlockhash;
  std::vector<SolanaCompiledInstruction> instructions;
  std::vector<SolanaAddressTableLookup> addressTableLookups;
  friend bool operator==(const SolanaMessageV0&, const SolanaMessageV0&) = default;
};

// Accounts are merged across instructions (signer and writable flags OR-ed) and ordered as
// writable signers, read-only signers, writable non-signers, read-only non-signers, each group
// in first-seen order with the fee payer first: the order web3.js gives, so that the bytes and
// therefore the signatures match. No lookup tables are used.
SolanaMessageV0 compileMessageV0(const SolanaPubkey& payer,
                                 std::span<const SolanaInstruction> instructions,
                                 const SolanaPubkey& recentBlockhash);

Bytes serializeMessageV0(const SolanaMessageV0& message);
// Refuses other versions, truncation, trailing bytes and the inconsistencies the runtime
// refuses (header counts beyond the key list, out-of-range indexes, a read-only fee payer).
SolanaMessageV0 deserializeMessageV0(ByteView bytes);

}  // namespace pv::codec
