#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "app/codec/bytes.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

// Ethereum's Keccak-256: the original Keccak padding (0x01), not FIPS-202 SHA3-256.
class Keccak256 {
 public:
  Keccak256& update(ByteView data);
  Keccak256& update(std::string_view text);
  // Finishes the sponge; the object must not be updated afterwards.
  Hash256 finish();

 private:
  std::array<std::uint64_t, 25> state_{};
  std::array<std::uint8_t, 136> block_{};
  std::size_t filled_ = 0;
};

Hash256 keccak256(ByteView data);
Hash256 keccak256(std::string_view text);

}  // namespace pv::codec
