/*
 * Computes Keccak-256 incrementally. Input is cut into 136-byte blocks, each XORed into a 25-lane
 * state that is then permuted; bytes short of a block wait in a buffer between updates. Finishing
 * pads and absorbs that last block, then reads the digest from the first lanes. Finishing alters
 * the state, so each object serves one message.
 */
#include "app/codec/keccak.hpp"

#include <algorithm>
#include <cstring>

// No maintained C/C++ Keccak library is packaged for our platform and OpenSSL 3.0 only offers
// FIPS-202 SHA-3 (different padding), so the permutation lives here, checked against the
// published vectors in the tests.

namespace pv::codec {
namespace {

// The state has 200 bytes; 64 of them, twice the digest size, are kept out of direct contact with
// the input, leaving 136.
constexpr std::size_t kRate = 136;

// One constant per round, XORed into lane a00 only; without them all rounds would be identical.
constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// n must be 1 to 63, since shifting a 64-bit value by 64 is undefined. The lane with rotation
// offset 0 is therefore copied into b00 without a call.
inline std::uint64_t rotl(std::uint64_t x, unsigned n) {
  return (x << n) | (x >> (64 - n));
}

// The rounds are spelled out over locals so the compiler keeps the state in registers; the
// loop form with index tables ran several times slower.
void keccakF1600(std::array<std::uint64_t, 25>& s) {
  // Lanes are numbered x + 5y, so a06 is the lane at x = 1, y = 1.
  std::uint64_t a00 = s[0], a01 = s[1], a02 = s[2], a03 = s[3], a04 = s[4];
  std::uint64_t a05 = s[5], a06 = s[6], a07 = s[7], a08 = s[8], a09 = s[9];
  std::uint64_t a10 = s[10], a11 = s[11], a12 = s[12], a13 = s[13], a14 = s[14];
  std::uint64_t a15 = s[15], a16 = s[16], a17 = s[17], a18 = s[18], a19 = s[19];
  std::uint64_t a20 = s[20], a21 = s[21], a22 = s[22], a23 = s[23], a24 = s[24];
  for (auto rc : kRoundConstants) {
    // theta
    std::uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    std::uint64_t c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    std::uint64_t c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    std::uint64_t c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    std::uint64_t c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    // Each column is changed by the parity of the column before it and the rotated parity of the
    // one after it, with indices wrapping modulo 5.
    std::uint64_t d0 = c4 ^ rotl(c1, 1), d1 = c0 ^ rotl(c2, 1), d2 = c1 ^ rotl(c3, 1);
    std::uint64_t d3 = c2 ^ rotl(c4, 1), d4 = c3 ^ rotl(c0, 1);
    // rho and pi: b[y][2x+3y] = rot(a[x][y])
    std::uint64_t b00 = a00 ^ d0;
    // For example, a06 (x = 1, y = 1) moves to column 1, row 2 + 3 = 5, which is 0 modulo 5, hence
    // b01.
    std::uint64_t b01 = rotl(a06 ^ d1, 44);
    std::uint64_t b02 = rotl(a12 ^ d2, 43);
    std::uint64_t b03 = rotl(a18 ^ d3, 21);
    std::uint64_t b04 = rotl(a24 ^ d4, 14);
    std::uint64_t b05 = rotl(a03 ^ d3, 28);
    std::uint64_t b06 = rotl(a09 ^ d4, 20);
    std::uint64_t b07 = rotl(a10 ^ d0, 3);
    std::uint64_t b08 = rotl(a16 ^ d1, 45);
    std::uint64_t b09 = rotl(a22 ^ d2, 61);
    std::uint64_t b10 = rotl(a01 ^ d1, 1);
    std::uint64_t b11 = rotl(a07 ^ d2, 6);
    std::uint64_t b12 = rotl(a13 ^ d3, 25);
    std::uint64_t b13 = rotl(a19 ^ d4, 8);
    std::uint64_t b14 = rotl(a20 ^ d0, 18);
    std::uint64_t b15 = rotl(a04 ^ d4, 27);
    std::uint64_t b16 = rotl(a05 ^ d0, 36);
    std::uint64_t b17 = rotl(a11 ^ d1, 10);
    std::uint64_t b18 = rotl(a17 ^ d2, 15);
    std::uint64_t b19 = rotl(a23 ^ d3, 56);
    std::uint64_t b20 = rotl(a02 ^ d2, 62);
    std::uint64_t b21 = rotl(a08 ^ d3, 55);
    std::uint64_t b22 = rotl(a14 ^ d4, 39);
    std::uint64_t b23 = rotl(a15 ^ d0, 41);
    std::uint64_t b24 = rotl(a21 ^ d1, 2);
    // chi and iota
    a00 = b00 ^ (~b01 & b02) ^ rc;
    // Each output needs two neighbours from the same row in their old values, which is why the
    // rows are read from the b copies and not updated in place.
    a01 = b01 ^ (~b02 & b03);
    a02 = b02 ^ (~b03 & b04);
    a03 = b03 ^ (~b04 & b00);
    a04 = b04 ^ (~b00 & b01);
    a05 = b05 ^ (~b06 & b07);
    a06 = b06 ^ (~b07 & b08);
    a07 = b07 ^ (~b08 & b09);
    a08 = b08 ^ (~b09 & b05);
    a09 = b09 ^ (~b05 & b06);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
  }
  s = {a00, a01, a02, a03, a04, a05, a06, a07, a08, a09, a10, a11, a12,
       a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24};
}

// Lanes are little-endian regardless of the host.
void absorb(std::array<std::uint64_t, 25>& state, const std::uint8_t* block) {
  // Only the first 17 lanes take input; the other 8 change through the permutation alone.
  for (std::size_t i = 0; i < kRate / 8; ++i) {
    std::uint64_t lane = 0;
    // Reading from byte 7 down leaves byte 0 lowest: a block starting 01 02 followed by zeros
    // gives the lane 0x0201.
    for (int b = 7; b >= 0; --b) lane = (lane << 8) | block[i * 8 + b];
    state[i] ^= lane;
  }
  keccakF1600(state);
}

}  // namespace

Keccak256& Keccak256::update(ByteView data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  // Between calls filled_ stays within 0 to 135, because a full block is absorbed at once. With
  // 100 bytes buffered, an update of 200 takes 36 to complete the block, absorbs 136 directly from
  // the input and leaves 28.
  if (filled_ > 0) {
    std::size_t take = std::min(n, kRate - filled_);
    std::memcpy(block_.data() + filled_, p, take);
    filled_ += take;
    p += take;
    n -= take;
    // Still short of a block, so the input is used up and stays buffered.
    if (filled_ < kRate) return *this;
    absorb(state_, block_.data());
    filled_ = 0;
  }
  for (; n >= kRate; p += kRate, n -= kRate) absorb(state_, p);
  if (n > 0) std::memcpy(block_.data(), p, n);
  filled_ = n;
  return *this;
}

Keccak256& Keccak256::update(std::string_view text) {
  return update(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Hash256 Keccak256::finish() {
  // At least one byte is free here, so the padding always fits in this block. Zeroing also clears
  // leftovers of earlier blocks.
  std::memset(block_.data() + filled_, 0, kRate - filled_);
  // XOR rather than assignment matters when filled_ is 135: both padding marks then fall on the
  // same byte, giving 0x81.
  block_[filled_] ^= 0x01;
  block_[kRate - 1] ^= 0x80;
  absorb(state_, block_.data());
  Hash256 out;
  // Lanes are read out low byte first, mirroring absorb: byte 9 is bits 8 to 15 of lane 1. The 32
  // bytes fit in one block, so no further permutation is needed.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(state_[i / 8] >> (8 * (i % 8)));
  return out;
}

Hash256 keccak256(ByteView data) {
  return Keccak256().update(data).finish();
}
Hash256 keccak256(std::string_view text) {
  return Keccak256().update(text).finish();
}

}  // namespace pv::codec
