#pragma once
// The hex text of the APDU exchange contract: digits of either case in, lower case out. No
// prefix and no separators are accepted.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pv::host {

// Throws pv::Error "Odd number of digits" or "Invalid character <c> at position <i>".
std::vector<std::uint8_t> decodeApduHex(std::string_view text);
std::string encodeHexLower(std::span<const std::uint8_t> bytes);

}  // namespace pv::host
