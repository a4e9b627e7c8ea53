#pragma once
// The three chain families and the one place that knows how each compares addresses.

#include <string>
#include <string_view>

namespace pv::domain {

inline constexpr std::string_view kEvm = "evm";
inline constexpr std::string_view kTron = "tron";
inline constexpr std::string_view kSolana = "solana";

bool isChainFamily(std::string_view text);

// EVM addresses are the same whatever their letter case; TRON and Solana writings are exact.
bool sameAddress(std::string_view family, std::string_view a, std::string_view b);

// The family a vault id starts with ("evm:1:0x…" → "evm"), or empty when it names none.
std::string_view familyOfVaultId(std::string_view vaultId);

}  // namespace pv::domain
