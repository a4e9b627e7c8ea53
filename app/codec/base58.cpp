/*
 * Converts between bytes and base58 text by repeated multiply-and-carry over a growing
 * little-endian number, which is reversed at the end. Leading zero bytes have no numeric weight,
 * so they are counted apart and stand as leading '1' characters in the text. The check variants
 * add or verify four checksum bytes around the plain conversion.
 */
#include "app/codec/base58.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/codec/sha256.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Inverts the alphabet at compile time: a character code gives its digit, or -1 when it is not in
// the alphabet.
constexpr std::array<std::int8_t, 128> makeDigitTable() {
  std::array<std::int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 58; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDigits = makeDigitTable();

std::array<std::uint8_t, 4> checksum(ByteView payload) {
  auto once = sha256(payload);
  auto twice = sha256(ByteView(once));
  return {twice[0], twice[1], twice[2], twice[3]};
}

}  // namespace

std::string base58Encode(ByteView bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<std::uint8_t> digits;
  digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
  // Each step computes number * 256 + byte in base 58. Bytes 01 00: the first leaves digits {1};
  // the second gives 256, so 24 stays, 4 is carried out, and the text is "5R".
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kAlphabet[*it];
  return out;
}

Bytes base58Decode(std::string_view text) {
  if (text.size() > kBase58MaxText) throw Error("base58 text is too long");
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first.
  std::vector<std::uint8_t> bytes;
  // One base58 digit holds about 0.7322 bytes, so 733/1000 rounds the reservation up.
  bytes.reserve((text.size() - ones) * 733 / 1000 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The table has 128 entries, so bytes above ASCII must be turned away before the lookup.
    int digit = c < 128 ? kDigits[c] : -1;
    if (digit < 0)
      throw Error("invalid base58 character '" + std::string(1, text[i]) + "' at position " +
                  std::to_string(i));
    unsigned carry = static_cast<unsigned>(digit);
    // The reverse step, number * 58 + digit in base 256: "5R" leaves {4}, then 24 + 4 * 58 = 256
    // leaves {0, 1}, which reads 01 00 once reversed.
    for (auto& b : bytes) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  Bytes out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

std::string base58CheckEncode(ByteView payload) {
  Bytes full(payload.begin(), payload.end());
  auto sum = checksum(payload);
  full.insert(full.end(), sum.begin(), sum.end());
  return base58Encode(full);
}

Bytes base58CheckDecode(std::string_view text) {
  Bytes full = base58Decode(text);
  // Must come before the split, as end() - 4 would otherwise point before the start.
  if (full.size() < 4) throw Error("base58check text is too short to hold a checksum");
  Bytes payload(full.begin(), full.end() - 4);
  auto sum = checksum(payload);
  if (!std::equal(sum.begin(), sum.end(), full.end() - 4))
    throw Error("base58check checksum mismatch");
  return payload;
}

}  // namespace pv::codec
