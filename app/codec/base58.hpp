#pragma once
// Bitcoin-alphabet base58 and base58check (4-byte double SHA-256 checksum), as used by TRON
// addresses and Solana keys.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

// Anything longer is not an address, key or signature; decoding it would only cost quadratic time.
inline constexpr std::size_t kBase58MaxText = 4096;

std::string base58Encode(ByteView bytes);
// Throws pv::Error on any character outside the alphabet and on text over kBase58MaxText.
Bytes base58Decode(std::string_view text);

std::string base58CheckEncode(ByteView payload);
// Returns the payload without its checksum; throws pv::Error when the checksum does not match.
Bytes base58CheckDecode(std::string_view text);

}  // namespace pv::codec
