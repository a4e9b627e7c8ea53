/*
 * Edits the vault list by value: each function takes a list, changes its own copy and returns it,
 * so callers must keep the result.
 */
#include "app/domain/vault_list.hpp"

#include <algorithm>

namespace pv::domain {

std::vector<Vault> addVault(std::vector<Vault> list, Vault vault) {
  bool exists =
      std::any_of(list.begin(), list.end(), [&](const Vault& v) { return v.id == vault.id; });
  if (!exists) list.push_back(std::move(vault));
  return list;
}

std::vector<Vault> replaceVault(std::vector<Vault> list, const std::string& id, Vault vault) {
  for (auto& v : list)
    if (v.id == id) {
      v = std::move(vault);
      // Stops at the first match, because the vault has been moved from and must not be assigned
      // twice.
      break;
    }
  return list;
}

std::vector<Vault> removeVault(std::vector<Vault> list, const std::string& id) {
  std::erase_if(list, [&](const Vault& v) { return v.id == id; });
  return list;
}

}  // namespace pv::domain
