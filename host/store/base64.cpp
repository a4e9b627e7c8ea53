/*
 * Converts bytes to base64 text and back, accepting only the one canonical spelling when decoding.
 * The decoder checks symbols first, then length, and the unused trailing bits last, so the error
 * names the earliest kind of fault found.
 */
#include "host/store/base64.hpp"

#include "base/error.hpp"

namespace pv::host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 for anything outside the alphabet, "=" included.
int symbolValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes count as zero. The single byte 77 gives the indexes 19 and 16, then two pads:
    // "TQ==".
    const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const auto body = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Only trailing pads were cut off, so "T=Q=" fails here with symbol 61 at offset 1.
    if (symbolValue(static_cast<unsigned char>(body[i])) < 0)
      throw Error("Invalid symbol " + std::to_string(static_cast<unsigned char>(body[i])) +
                  ", offset " + std::to_string(i) + ".");
  }
  if (text.size() % 4 != 0) {
    if (body.size() % 4 == 1) throw Error("Encoded text cannot have a 6-bit remainder.");
    throw Error("Invalid padding");
  }
  if (padding && body.size() % 4 + padding != 4) throw Error("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(body.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    // Old bits shifted out at the top don't matter: at most 12 low bits are still pending at any
    // time.
    acc = (acc << 6) | static_cast<std::uint32_t>(symbolValue(static_cast<unsigned char>(c)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same key.
  if (bits && (acc & ((1u << bits) - 1)) != 0) {
    // "TR==" ends up here: R is 17, whose low four bits are 0001, so the error names symbol 82 at
    // offset 1. "TQ==" leaves 0000 and passes.
    const std::size_t last = body.size() - 1;
    throw Error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(body[last])) +
                ", offset " + std::to_string(last) + ".");
  }
  return out;
}

}  // namespace pv::host
