/*
 * Converts between APDU bytes and their hex text. Decoding is strict and stops at the first fault
 * with an error that names it, so no partial result is returned; empty text gives no bytes.
 */
#include "host/ledger/apdu_hex.hpp"

#include "base/error.hpp"

namespace pv::host {
namespace {

int digitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte as one character (bytes above 0x7F read as Latin-1, written as UTF-8).
std::string characterText(unsigned char c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // Two-byte UTF-8 form: 0xE9 becomes C3 A9, which keeps the error message valid text.
  return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

}  // namespace

std::vector<std::uint8_t> decodeApduHex(std::string_view text) {
  // Checked first, so reading digits in pairs below cannot run past the end.
  if (text.size() % 2 != 0) throw Error("Odd number of digits");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int v[2];
    for (std::size_t k = 0; k < 2; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      v[k] = digitValue(c);
      // The position is a zero-based offset into the whole text: "0g" fails at position 1.
      if (v[k] < 0)
        throw Error("Invalid character " + characterText(c) + " at position " +
                    std::to_string(i + k));
    }
    out.push_back(static_cast<std::uint8_t>(v[0] << 4 | v[1]));
  }
  return out;
}

std::string encodeHexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace pv::host
