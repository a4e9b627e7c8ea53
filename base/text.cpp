/*
 * Trims white space, compares text without regard to ASCII case and checks UTF-8, all on views, so
 * nothing is copied and a trimmed result lives only as long as the caller's bytes. The Unicode
 * trimmer takes one sequence at a time from either end: sequenceLength reads its length from the
 * lead byte, and codePointAt has firstInvalidUtf8 check it before decoding. Trimming therefore
 * stops at exactly the bytes the validator rejects.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

namespace pv {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Only A–Z is folded, whatever the locale; bytes of multi-byte sequences must match exactly.
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

bool isUnicodeSpace(std::uint32_t cp) {
  constexpr std::uint32_t kSpaces[] = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0xa0,
                                       0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff};
  return (cp >= 0x2000 && cp <= 0x200a) || std::ranges::find(kSpaces, cp) != std::end(kSpaces);
}

// The code point of the well-formed sequence of `len` bytes at the start of `s`, or none.
std::optional<std::uint32_t> codePointAt(std::string_view s, std::size_t len) {
  if (len == 0 || len > s.size() || firstInvalidUtf8(s.substr(0, len)) != std::string_view::npos)
    return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::uint32_t cp = len == 1   ? lead
                     : len == 2 ? lead & 0x1f
                     : len == 3 ? lead & 0x0f
                                : lead & 0x07;
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3f);
  return cp;
}

std::size_t sequenceLength(unsigned char lead) {
  // Zero marks a byte that can't lead: a continuation byte, or 0xf8 and above. 0xc0 still yields 2
  // here and is rejected later by its decoded value.
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    const auto len = sequenceLength(static_cast<unsigned char>(s.front()));
    const auto cp = codePointAt(s, len);
    if (!cp || !isUnicodeSpace(*cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;  // back to the lead byte of the last sequence
    // Steps back over at most three continuation bytes. For U+3000 (e3 80 80) it moves from the
    // last 80 to e3, leaving a tail of 3.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) >> 6) == 2)
      --start;
    const auto tail = s.substr(start);
    const auto len = sequenceLength(static_cast<unsigned char>(tail.front()));
    // The tail must be one whole sequence: 'a' followed by a stray 80 gives a tail of 2 but a
    // length of 1, so trimming stops.
    const auto cp = len == tail.size() ? codePointAt(tail, len) : std::nullopt;
    if (!cp || !isUnicodeSpace(*cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::size_t firstInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = sequenceLength(c);
    if (len == 0 || s.size() - i < len) return i;
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return i;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Indexed by length, this catches overlong forms: c0 a0 decodes to 0x20, below the 0x80 that
    // two bytes must reach.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace pv
