#pragma once
// The Vault record's JSON form (id, chain, networkId, address, name, threshold, signers) and
// the stored vault list.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/vault.hpp"

namespace pv::domain {

nlohmann::ordered_json vaultToJson(const Vault& vault);
Vault vaultFromJson(const nlohmann::ordered_json& value, const std::string& path = "vault");

std::string vaultsToJsonText(const std::vector<Vault>& vaults);
// Throws pv::Error on text that is not a JSON list of vaults.
std::vector<Vault> vaultsFromJsonText(std::string_view text);

}  // namespace pv::domain
