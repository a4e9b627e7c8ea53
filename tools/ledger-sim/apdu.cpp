/*
 * Splits raw command bytes into an Apdu, reads key paths from its data and appends status words to
 * replies. Malformed framing gives nullopt, while a malformed path throws StatusError.
 */
#include "tools/ledger-sim/apdu.hpp"

#include <cstdio>

namespace pv::sim {

std::optional<Apdu> parseApdu(ByteView raw) {
  if (raw.size() < 4) return std::nullopt;
  Apdu a{raw[0], raw[1], raw[2], raw[3], {}};
  if (raw.size() == 4) return a;
  // With Lc = 3 the command must be exactly 8 bytes; a fifth byte of 0 is accepted as empty data.
  if (raw.size() != 5u + raw[4]) return std::nullopt;
  a.data.assign(raw.begin() + 5, raw.end());
  return a;
}

StatusError::StatusError(std::uint16_t s)
    : std::runtime_error([s] {
        char text[32];
        std::snprintf(text, sizeof text, "status 0x%04x", s);
        return std::string(text);
      }()),
      status(s) {}

Bytes withStatus(Bytes data, std::uint16_t status) {
  data.push_back(static_cast<std::uint8_t>(status >> 8));
  data.push_back(static_cast<std::uint8_t>(status));
  return data;
}

std::vector<std::uint32_t> readApduPath(ByteView data, std::size_t& pos) {
  if (pos >= data.size()) throw StatusError(sw::kInvalidData);
  const std::size_t count = data[pos++];
  // Checking all count * 4 bytes here keeps the loop's reads in bounds. On return pos is just past
  // the path, where callers go on reading.
  if (count == 0 || count > 10 || data.size() - pos < count * 4)
    throw StatusError(sw::kInvalidData);
  std::vector<std::uint32_t> path;
  for (std::size_t i = 0; i < count; ++i, pos += 4)
    path.push_back(std::uint32_t{data[pos]} << 24 | std::uint32_t{data[pos + 1]} << 16 |
                   std::uint32_t{data[pos + 2]} << 8 | data[pos + 3]);
  return path;
}

}  // namespace pv::sim
