#pragma once
// One command APDU as the app clients build it; the transport adds Lc.

#include <cstdint>

#include "app/codec/bytes.hpp"

namespace pv::device {

struct Apdu {
  std::uint8_t cla = 0xE0;
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  codec::Bytes data;
  friend bool operator==(const Apdu&, const Apdu&) = default;
};

// Values longer than one APDU go in consecutive pieces of at most this many bytes.
inline constexpr std::size_t kMaxApduData = 255;

}  // namespace pv::device
