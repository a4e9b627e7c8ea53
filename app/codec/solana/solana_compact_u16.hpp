#pragma once
// Solana's compact-u16 ("shortvec") length prefix: 7 bits per byte, low group first, 1 to 3 bytes.

#include <cstddef>
#include <cstdint>

#include "app/codec/bytes.hpp"

namespace pv::codec {

// Throws pv::Error above 65535.
void appendCompactU16(Bytes& out, std::size_t value);
// Reads at `pos` and advances it. Refuses truncation, values above 65535 and padded encodings
// (such as 80 00), as the runtime does: every length has exactly one encoding.
std::uint16_t readCompactU16(ByteView data, std::size_t& pos);

}  // namespace pv::codec
