#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) with strict decoding: canonical padding
// and zero trailing bits, so one key has exactly one stored text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pv::host {

std::string base64Encode(const std::vector<std::uint8_t>& bytes);

// Throws pv::Error with the decoder's text ("Invalid symbol 33, offset 4.", "Invalid padding", …).
std::vector<std::uint8_t> base64Decode(std::string_view text);

}  // namespace pv::host
