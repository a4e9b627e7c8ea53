#pragma once
// Byte-level text checks shared by the codecs, the model and the host's store.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pv {

// Space as JavaScript's trim() sees it within ASCII.
bool isAsciiSpace(char c);
std::string_view trimAsciiSpace(std::string_view s);
// JavaScript's trim() in full: also U+00A0, U+FEFF, the Unicode space separators (U+3000 from
// Chinese input methods among them) and U+2028/U+2029. Bytes that are no UTF-8 are kept.
std::string_view trimUnicodeSpace(std::string_view s);

// Equal but for the letter case of A–Z: header and host names, EVM addresses.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Offset of the first byte that starts no well-formed UTF-8 sequence (overlong forms, surrogates
// and code points past U+10FFFF included), or npos when all of `s` is UTF-8.
std::size_t firstInvalidUtf8(std::string_view s);
inline bool isValidUtf8(std::string_view s) { return firstInvalidUtf8(s) == std::string_view::npos; }

inline std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace pv
