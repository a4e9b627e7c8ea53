/*
 * Derives program addresses by hashing seeds, an optional bump byte, the program id and a marker,
 * and accepts only hashes that are not curve points. createProgramAddress makes one attempt with
 * the seeds as given, while findProgramAddress appends a bump and retries with the next lower one.
 * Passing the found bump as the last seed to createProgramAddress gives the same address.
 */
#include "app/codec/solana/solana_pda.hpp"

#include <string_view>
#include <vector>

#include "app/codec/sha256.hpp"
#include "app/codec/solana/solana_curve.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

constexpr std::string_view kMarker = "ProgramDerivedAddress";

// `extra` keeps a place for the bump, so findProgramAddress takes at most 15 seeds from its
// caller.
void checkSeeds(std::span<const ByteView> seeds, std::size_t extra) {
  if (seeds.size() + extra > kMaxPdaSeeds) throw Error("Max seed length exceeded");
  for (const auto& s : seeds)
    if (s.size() > kMaxPdaSeedBytes) throw Error("Max seed length exceeded");
}

SolanaPubkey hashSeeds(std::span<const ByteView> seeds, const ByteView bump,
                       const SolanaPubkey& programId) {
  Bytes buffer;
  // Seeds are joined without separators or lengths: "ab", "c" and "a", "bc" give the same address.
  for (const auto& s : seeds) buffer.insert(buffer.end(), s.begin(), s.end());
  buffer.insert(buffer.end(), bump.begin(), bump.end());
  buffer.insert(buffer.end(), programId.bytes.begin(), programId.bytes.end());
  buffer.insert(buffer.end(), kMarker.begin(), kMarker.end());
  SolanaPubkey out;
  out.bytes = sha256(ByteView(buffer));
  return out;
}

}  // namespace

SolanaPubkey createProgramAddress(std::span<const ByteView> seeds, const SolanaPubkey& programId) {
  checkSeeds(seeds, 0);
  SolanaPubkey address = hashSeeds(seeds, {}, programId);
  if (isOnEd25519Curve(address.bytes))
    throw Error("Invalid seeds, address must fall off the curve");
  return address;
}

ProgramAddress findProgramAddress(std::span<const ByteView> seeds, const SolanaPubkey& programId) {
  checkSeeds(seeds, 1);
  for (int bump = 255; bump > 0; --bump) {
    std::uint8_t b = static_cast<std::uint8_t>(bump);
    SolanaPubkey address = hashSeeds(seeds, ByteView(&b, 1), programId);
    if (!isOnEd25519Curve(address.bytes)) return {address, b};
  }
  throw Error("Unable to find a viable program address nonce");
}

}  // namespace pv::codec
