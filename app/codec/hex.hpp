#pragma once
#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

// Lower-case hex digits, optionally with a leading "0x".
std::string toHex(ByteView bytes, bool prefix0x = false);

// Accepts an optional "0x"/"0X" prefix and digits of either case; the digit count must be even.
// Throws pv::Error naming what is wrong.
Bytes fromHex(std::string_view text);

// fromHex that also requires exactly `size` bytes.
Bytes fromHexSized(std::string_view text, std::size_t size);

bool isHexDigit(char c);

}  // namespace pv::codec
