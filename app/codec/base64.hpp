#pragma once
// Standard base64 with padding, as JSON-RPC nodes and Ledger's lists carry binary data.

#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

std::string base64Encode(ByteView bytes);
// Line breaks and spaces are skipped. Throws pv::Error for anything else that is not base64.
Bytes base64Decode(std::string_view text);

}  // namespace pv::codec
