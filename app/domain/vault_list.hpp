#pragma once
// The vault list, in the order the user added the vaults.

#include <string>
#include <vector>

#include "app/domain/vault.hpp"

namespace pv::domain {

// Appends the vault unless one with the same id is already listed (then nothing changes).
std::vector<Vault> addVault(std::vector<Vault> list, Vault vault);
// Puts a refreshed record in the place of the vault with `id`; nothing when it was removed.
std::vector<Vault> replaceVault(std::vector<Vault> list, const std::string& id, Vault vault);
// Callers also drop the vault's proposals (removeVaultProposals).
std::vector<Vault> removeVault(std::vector<Vault> list, const std::string& id);

}  // namespace pv::domain
