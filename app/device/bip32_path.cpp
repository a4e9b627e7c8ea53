/*
 * Turns derivation path text into 32-bit child indices, and those into bytes. lenientPathElements
 * skips parts that do not start with a digit, while strictPathElements throws on them;
 * solanaPathElements hardens each part in the text and leaves the parsing to the strict one.
 * serializePath takes the elements from any of the three.
 */
#include "app/device/bip32_path.hpp"

#include <string>

#include "base/error.hpp"

namespace pv::device {
namespace {

// Empty parts are kept: "44'//0" gives "44'", "" and "0", and empty text gives one empty part. The
// views point into the caller's text.
std::vector<std::string_view> splitSlash(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::vector<std::uint32_t> lenientPathElements(std::string_view path) {
  std::vector<std::uint32_t> out;
  for (auto part : splitSlash(path)) {
    // A leading number is read the way parseInt reads it; a trailing apostrophe hardens it.
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits])) ++digits;
    // Skips the "m" of "m/44'/0" as well as empty parts.
    if (digits == 0) continue;
    std::uint64_t value = 0;
    // Stopping once the value exceeds 32 bits keeps a long run of digits from overflowing the
    // 64-bit sum.
    for (std::size_t i = 0; i < digits && value <= 0xFFFFFFFFull; ++i)
      value = value * 10 + static_cast<unsigned>(part[i] - '0');
    if (part.size() > 1 && part.back() == '\'') value += kHardened;
    if (value > 0xFFFFFFFFull)
      throw Error("derivation path element out of range: " + std::string(part));
    auto element = static_cast<std::uint32_t>(value);
    out.push_back(element);
  }
  return out;
}

std::vector<std::uint32_t> strictPathElements(std::string_view path) {
  // A lone "m" is not stripped, so it throws below, as an empty path does.
  if (path.size() >= 2 && (path[0] == 'm' || path[0] == 'M') && path[1] == '/')
    path.remove_prefix(2);
  std::vector<std::uint32_t> out;
  for (auto part : splitSlash(path)) {
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits])) ++digits;
    if (digits == 0) throw Error("Invalid input");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits && value < kHardened; ++i)
      value = value * 10 + static_cast<unsigned>(part[i] - '0');
    // Checked before hardening, so that adding kHardened still fits in 32 bits.
    if (value >= kHardened) throw Error("Invalid child index");
    std::string_view modifier = part.substr(digits);
    if (modifier == "'" || modifier == "h" || modifier == "H")
      value += kHardened;
    else if (!modifier.empty())
      throw Error("Invalid modifier");
    out.push_back(static_cast<std::uint32_t>(value));
  }
  return out;
}

std::vector<std::uint32_t> solanaPathElements(std::string_view path) {
  std::string hardened;
  bool first = true;
  for (auto part : splitSlash(path)) {
    if (!first) hardened += '/';
    first = false;
    hardened += part;
    // "44'/501/0" becomes "44'/501'/0'". The path must start with a number: a leading "m" would
    // become "m'", which strictPathElements refuses.
    if (part.empty() || (part.back() != '\'' && part.back() != 'h')) hardened += '\'';
  }
  return strictPathElements(hardened);
}

codec::Bytes serializePath(const std::vector<std::uint32_t>& elements) {
  // The count is written as one byte.
  if (elements.size() > 255) throw Error("derivation path has too many elements");
  codec::Bytes out;
  out.push_back(static_cast<std::uint8_t>(elements.size()));
  // Most significant byte first: 44' is 0x8000002C and gives 80 00 00 2C, so five elements take 21
  // bytes with the count.
  for (auto e : elements)
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(e >> shift));
  return out;
}

}  // namespace pv::device
