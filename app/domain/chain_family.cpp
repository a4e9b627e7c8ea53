/*
 * Converts between the family enum and its text, compares addresses by family and reads the family
 * off a vault id. Parsing goes through tryChainFamily, which the other text-taking functions build
 * on, so its three exact, case-sensitive comparisons decide what counts as a family.
 */
#include "app/domain/chain_family.hpp"

#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::domain {

std::string_view familyName(ChainFamily family) {
  switch (family) {
    case ChainFamily::Evm: return kEvm;
    case ChainFamily::Tron: return kTron;
    case ChainFamily::Solana: return kSolana;
  }
  // Reached only by an enum value outside the three cases, such as one made by a cast.
  throw Error("unknown chain family");
}

std::optional<ChainFamily> tryChainFamily(std::string_view text) {
  if (text == kEvm) return ChainFamily::Evm;
  if (text == kTron) return ChainFamily::Tron;
  if (text == kSolana) return ChainFamily::Solana;
  return std::nullopt;
}

ChainFamily chainFamily(std::string_view text) {
  if (auto family = tryChainFamily(text)) return *family;
  // At most 40 characters of the text are quoted, so a long input cannot swell the message.
  throw Error("unknown chain family: " + std::string(text.substr(0, 40)));
}

bool isChainFamily(std::string_view text) { return tryChainFamily(text).has_value(); }

bool sameAddress(ChainFamily family, std::string_view a, std::string_view b) {
  return family == ChainFamily::Evm ? equalsIgnoringAsciiCase(a, b) : a == b;
}

bool sameAddress(std::string_view family, std::string_view a, std::string_view b) {
  const auto known = tryChainFamily(family);
  return known ? sameAddress(*known, a, b) : a == b;
}

std::optional<ChainFamily> familyOfVaultId(std::string_view vaultId) {
  const auto colon = vaultId.find(':');
  // The colon is required: "evm" alone gives none, while "evm:1:0x" is cut to "evm" and gives Evm.
  if (colon == std::string_view::npos) return std::nullopt;
  return tryChainFamily(vaultId.substr(0, colon));
}

}  // namespace pv::domain
