#pragma once
// The three chain families. Records and documents carry a family as its text ("evm", "tron",
// "solana"); code that acts on one takes the enum, and text that names none is an error, never a
// default.

#include <optional>
#include <string>
#include <string_view>

namespace pv::domain {

enum class ChainFamily { Evm, Tron, Solana };

inline constexpr std::string_view kEvm = "evm";
inline constexpr std::string_view kTron = "tron";
inline constexpr std::string_view kSolana = "solana";

std::string_view familyName(ChainFamily family);

// None when the text names no family.
std::optional<ChainFamily> tryChainFamily(std::string_view text);
// Throws pv::Error "unknown chain family: <text>" when the text names no family.
ChainFamily chainFamily(std::string_view text);

bool isChainFamily(std::string_view text);

// EVM addresses are the same whatever their letter case; TRON and Solana writings are exact.
bool sameAddress(ChainFamily family, std::string_view a, std::string_view b);
// The family given as text; an unknown family compares exactly.
bool sameAddress(std::string_view family, std::string_view a, std::string_view b);

// The family a vault id starts with ("evm:1:0x…" → Evm), or none when it names none.
std::optional<ChainFamily> familyOfVaultId(std::string_view vaultId);

}  // namespace pv::domain
