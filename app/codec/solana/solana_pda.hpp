#pragma once
// Program-derived addresses: SHA-256(seeds ‖ program id ‖ "ProgramDerivedAddress"), valid only
// off the ed25519 curve so that no private key can sign for them.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "app/codec/bytes.hpp"
#include "app/codec/solana/solana_pubkey.hpp"

namespace pv::codec {

inline constexpr std::size_t kMaxPdaSeeds = 16;  // the bump counts as one
inline constexpr std::size_t kMaxPdaSeedBytes = 32;

struct ProgramAddress {
  SolanaPubkey address;
  std::uint8_t bump = 0;
};

// Throws pv::Error for too many or too long seeds, and when the hash lands on the curve.
SolanaPubkey createProgramAddress(std::span<const ByteView> seeds, const SolanaPubkey& programId);
// Tries bumps 255 down to 1 and returns the first that lands off the curve.
ProgramAddress findProgramAddress(std::span<const ByteView> seeds, const SolanaPubkey& programId);

inline ProgramAddress findProgramAddress(std::initializer_list<ByteView> seeds,
                                         const SolanaPubkey& programId) {
  return findProgramAddress(std::span<const ByteView>(seeds.begin(), seeds.size()), programId);
}

}  // namespace pv::codec
