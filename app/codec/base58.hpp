#pragma once
// Bitcoin-alphabet base58 and base58check (4-byte double SHA-256 checksum), as used by TRON
// addresses and Solana keys.

#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

std::string base58Encode(ByteView bytes);
// Throws pv::Error on any character outside the alphabet.
Bytes base58Decode(std::string_view text);

std::string base58CheckEncode(ByteView payload);
// Returns the payload without its checksum; throws pv::Error when the checksum does not match.
Bytes base58CheckDecode(std::string_view text);

}  // namespace pv::codec
