/*
 * Parses integer text into unbounded or 256-bit values and converts the latter to and from
 * big-endian bytes. Parsers first strip any sign or prefix they accept, then have allDigits vet
 * the rest, and only then let digitsValue compute the number. Narrowing to 256 bits goes through
 * toU256, which checks the range and reports the offending value.
 */
#include "app/codec/bigint.hpp"

#include "base/error.hpp"

namespace pv::codec {
namespace {

const BigInt& maxU256() {
  static const BigInt max = (BigInt(1) << 256) - 1;
  return max;
}

// Far beyond any on-chain quantity (uint256 has 78 digits); keeps hostile input from costing
// quadratic time.
constexpr std::size_t kMaxDigits = 1024;

bool allDigits(std::string_view s, bool hex) {
  // Refusing empty text here is what makes a lone "-" or "0x" invalid in the parsers. The length
  // limit applies after sign and prefix are removed.
  if (s.empty() || s.size() > kMaxDigits) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}

// Requires text that allDigits accepted, as it does no checks of its own. Setting bit 0x20 lowers
// a letter's case, so 'A' and 'a' both give 10.
BigInt digitsValue(std::string_view digits, unsigned base) {
  BigInt v = 0;
  for (char c : digits) {
    unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    v = v * base + d;
  }
  return v;
}

// Shortens long input to its first 80 bytes so that an error message stays readable.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 80;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "…";
  return "\"" + shown + "\"";
}

}  // namespace

BigInt parseBigInt(std::string_view decimal) {
  std::string_view digits = decimal;
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (!allDigits(digits, false)) throw Error("invalid integer " + quoted(decimal));
  BigInt v = digitsValue(digits, 10);
  return negative ? BigInt(-v) : v;
}

BigInt parseIntegerLiteral(std::string_view text) {
  std::string_view body = text;
  bool negative = !body.empty() && body[0] == '-';
  if (negative) body.remove_prefix(1);
  BigInt v;
  // The sign comes before the prefix: "-0x10" gives -16. Without a prefix, leading zeros are plain
  // decimal, so "010" is ten.
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    body.remove_prefix(2);
    if (!allDigits(body, true)) throw Error("invalid integer " + quoted(text));
    v = digitsValue(body, 16);
  } else {
    if (!allDigits(body, false)) throw Error("invalid integer " + quoted(text));
    v = digitsValue(body, 10);
  }
  return negative ? BigInt(-v) : v;
}

std::string toDecimal(const BigInt& value) {
  return value.str();
}
std::string toDecimal(const U256& value) {
  return value.str();
}

U256 toU256(const BigInt& value) {
  if (value < 0 || value > maxU256())
    throw Error("integer out of range for uint256: " + value.str());
  return U256(value);
}

U256 parseU256(std::string_view decimal) {
  if (!allDigits(decimal, false)) throw Error("invalid unsigned integer " + quoted(decimal));
  return toU256(digitsValue(decimal, 10));
}

Hash256 toBigEndian32(const U256& value) {
  Hash256 out{};
  U256 v = value;
  // Fills from the last byte and stops once the value is used up; the bytes in front stay zero
  // from the initialisation.
  for (int i = 31; i >= 0 && v != 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
    v >>= 8;
  }
  return out;
}

U256 u256FromBigEndian(ByteView bytes) {
  if (bytes.size() > 32)
    throw Error("integer too long: " + std::to_string(bytes.size()) + " bytes (at most 32)");
  U256 v = 0;
  // The size check above keeps the shifts within 256 bits, since 32 bytes fill the type exactly.
  for (auto b : bytes) v = (v << 8) | b;
  return v;
}

Bytes toMinimalBigEndian(const U256& value) {
  Hash256 full = toBigEndian32(value);
  // Skips leading zeros: 256 gives 01 00, and zero skips all 32 bytes and gives an empty result.
  std::size_t first = 0;
  while (first < full.size() && full[first] == 0) ++first;
  return Bytes(full.begin() + static_cast<std::ptrdiff_t>(first), full.end());
}

}  // namespace pv::codec
