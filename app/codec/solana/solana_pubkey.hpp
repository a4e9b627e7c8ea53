#pragma once
// Solana account addresses: 32 raw bytes, written in base58.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

struct SolanaPubkey {
  std::array<std::uint8_t, 32> bytes{};

  // Throws pv::Error unless the text decodes to exactly 32 bytes.
  static SolanaPubkey fromBase58(std::string_view text);
  static SolanaPubkey fromBytes(ByteView bytes);
  std::string toBase58() const;
  ByteView view() const { return bytes; }

  friend auto operator<=>(const SolanaPubkey&, const SolanaPubkey&) = default;
};

const SolanaPubkey& systemProgramId();
const SolanaPubkey& tokenProgramId();
const SolanaPubkey& token2022ProgramId();
const SolanaPubkey& associatedTokenProgramId();

}  // namespace pv::codec
