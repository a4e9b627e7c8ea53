/*
 * Converts bytes to hex text and back. One digit lookup serves both the character test and the
 * decoder, so they accept the same alphabet, and the sized variant adds a length check on top of
 * the decoder.
 */
#include "app/codec/hex.hpp"

#include "base/error.hpp"

namespace pv::codec {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool isHexDigit(char c) {
  return digitValue(c) >= 0;
}

std::string toHex(ByteView bytes, bool prefix0x) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + (prefix0x ? 2 : 0));
  if (prefix0x) out += "0x";
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Empty text and a bare "0x" both give an empty result.
Bytes fromHex(std::string_view text) {
  std::size_t prefix = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    prefix = 2;
    text.remove_prefix(2);
  }
  if (text.size() % 2 != 0) throw Error("invalid hex: odd number of digits");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = digitValue(text[i]);
    // The prefix is added back so that the position refers to the caller's text: "0x1g" reports 3.
    if (v < 0)
      throw Error("invalid hex: unexpected character at position " + std::to_string(i + prefix));
    // An even index sets the high half and the next one fills the low half: "a7" gives a0, then
    // a7.
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
  }
  return out;
}

Bytes fromHexSized(std::string_view text, std::size_t size) {
  Bytes out = fromHex(text);
  if (out.size() != size)
    throw Error("invalid hex: expected " + std::to_string(size) + " bytes, got " +
                std::to_string(out.size()));
  return out;
}

}  // namespace pv::codec
