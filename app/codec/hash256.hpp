#pragma once
#include <array>
#include <cstdint>

namespace pv::codec {

// A 32-byte digest (Keccak-256, SHA-256) or any other fixed 32-byte word.
using Hash256 = std::array<std::uint8_t, 32>;

}  // namespace pv::codec
