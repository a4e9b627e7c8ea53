#pragma once
// Derivation paths as the Ledger apps take them: 1 byte element count, then each element as a
// 4-byte big-endian integer.

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/codec/bytes.hpp"

namespace pv::device {

inline constexpr std::uint32_t kHardened = 0x80000000u;

// Ethereum and TRON: every "/"-part that is a decimal number becomes an element, hardened when
// it ends in an apostrophe; anything else (such as "m") is skipped.
std::vector<std::uint32_t> lenientPathElements(std::string_view path);

// The BIP-32 path parser the Solana app's client uses: optional "m/", then parts of digits with
// an optional "'", "h" or "H". Throws pv::Error "Invalid input", "Invalid modifier" or
// "Invalid child index".
std::vector<std::uint32_t> strictPathElements(std::string_view path);

// Solana keys are ed25519, where only hardened derivation exists: every part is hardened
// before parsing, so "44/501/0" and "44'/501'/0'" are the same path.
std::vector<std::uint32_t> solanaPathElements(std::string_view path);

codec::Bytes serializePath(const std::vector<std::uint32_t>& elements);

}  // namespace pv::device
