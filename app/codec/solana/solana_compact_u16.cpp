/*
 * Encodes and decodes length prefixes, moving the caller's offset past each byte read.
 */
#include "app/codec/solana/solana_compact_u16.hpp"

#include <string>

#include "base/error.hpp"

namespace pv::codec {

void appendCompactU16(Bytes& out, std::size_t value) {
  if (value > 0xffff) throw Error("compact-u16 value " + std::to_string(value) + " exceeds 65535");
  // 300 becomes ac 02: its low seven bits 0x2c with the continuation bit set, then 300 >> 7 = 2.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t readCompactU16(ByteView data, std::size_t& pos) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (pos >= data.size()) throw Error("compact-u16 runs past the end of the data");
    std::uint8_t b = data[pos++];
    // The third byte supplies only bits 14 and 15, so 3 is its maximum; this also refuses a
    // continuation bit there.
    if (i == 2 && b > 0x03) throw Error("compact-u16 value exceeds 65535");
    if (i > 0 && b == 0) throw Error("compact-u16 is not minimally encoded");
    value |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return static_cast<std::uint16_t>(value);
  }
  throw Error("compact-u16 value exceeds 65535");
}

}  // namespace pv::codec
