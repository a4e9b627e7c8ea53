#include "app/domain/chain_family.hpp"

namespace pv::domain {
namespace {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool isChainFamily(std::string_view text) {
  return text == kEvm || text == kTron || text == kSolana;
}

bool sameAddress(std::string_view family, std::string_view a, std::string_view b) {
  if (family != kEvm) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::string_view familyOfVaultId(std::string_view vaultId) {
  for (auto family : {kEvm, kTron, kSolana})
    if (vaultId.size() > family.size() && vaultId.starts_with(family) &&
        vaultId[family.size()] == ':')
      return family;
  return {};
}

}  // namespace pv::domain
