#pragma once
// TRON account addresses: 21 bytes, 0x41 followed by the 20-byte Ethereum-style address of the
// key, written either as base58check ("T…") or as 42 hex digits ("41…").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

using TronAddress = std::array<std::uint8_t, 21>;

inline constexpr std::uint8_t kTronAddressPrefix = 0x41;

TronAddress tronAddressFromBase58(std::string_view text);
TronAddress tronAddressFromHex(std::string_view text);
// Either form; throws pv::Error saying which check failed.
TronAddress parseTronAddress(std::string_view text);
// The TRON address of the same key as a 20-byte Ethereum address.
TronAddress tronAddressFromEvm(ByteView evmAddress);

// Throw unless `address` is 21 bytes starting with 0x41.
std::string tronAddressToBase58(ByteView address);
std::string tronAddressToHex(ByteView address);

bool isTronBase58Address(std::string_view text);

}  // namespace pv::codec
