/*
 * Maps vaults to JSON objects and whole lists to text, passing a path down while reading so that
 * an error can name the vault and signer at fault. A bad record fails the whole list; nothing is
 * skipped.
 */
#include "app/domain/vault_json.hpp"

#include "app/domain/json_fields.hpp"

namespace pv::domain {

using json_fields::Fields;
using json_fields::Json;

Json vaultToJson(const Vault& vault) {
  Json signers = Json::array();
  for (const auto& s : vault.signers) {
    Json entry = Json::object();
    entry["address"] = s.address;
    // Omitted when unset, which reads back as unset and not as an empty label.
    if (s.label) entry["label"] = *s.label;
    signers.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["id"] = vault.id;
  out["chain"] = vault.chain;
  out["networkId"] = vault.networkId;
  out["address"] = vault.address;
  out["name"] = vault.name;
  out["threshold"] = vault.threshold;
  out["signers"] = std::move(signers);
  return out;
}

Vault vaultFromJson(const Json& value, const std::string& path) {
  Fields f(value, path);
  Vault v;
  // Taken as stored; it is not rebuilt from or checked against chain, network id and address.
  v.id = f.text("id");
  v.chain = f.text("chain");
  v.networkId = f.text("networkId");
  v.address = f.text("address");
  v.name = f.text("name");
  v.threshold = f.smallInteger("threshold");
  const Json& signers = f.array("signers");
  for (std::size_t i = 0; i < signers.size(); ++i) {
    // The index goes into the path, so a fault in the third signer is reported under "[2]".
    Fields s(signers[i], f.path("signers") + "[" + std::to_string(i) + "]");
    v.signers.push_back({s.text("address"), s.optionalText("label")});
  }
  return v;
}

std::string vaultsToJsonText(const std::vector<Vault>& vaults) {
  Json list = Json::array();
  for (const auto& v : vaults) list.push_back(vaultToJson(v));
  return json_fields::dump(list);
}

std::vector<Vault> vaultsFromJsonText(std::string_view text) {
  Json list = json_fields::parse(text, "vault list");
  // Valid JSON of another shape, such as an object, is refused here before indexing.
  if (!list.is_array()) json_fields::fail("vaults", "expected a list");
  std::vector<Vault> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    out.push_back(vaultFromJson(list[i], "vaults[" + std::to_string(i) + "]"));
  return out;
}

}  // namespace pv::domain
