/*
 * Declares SHA-256 over raw bytes and over a text's bytes.
 */
#pragma once
#include <string_view>

#include "app/codec/bytes.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

Hash256 sha256(ByteView data);
Hash256 sha256(std::string_view text);

}  // namespace pv::codec
