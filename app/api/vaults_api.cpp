#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/api/qr_image.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "app/core/persisted_state.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal_json.hpp"
#include "app/domain/proposal_list.hpp"
#include "app/domain/registry_tokens.hpp"
#include "app/domain/token_json.hpp"
#include "app/domain/vault_json.hpp"
#include "app/domain/vault_list.hpp"
#include "base/error.hpp"

namespace pv::api {

using nlohmann::json;

namespace {

std::vector<domain::Vault> storedVaults(const app::PersistedState& state) {
  if (!state.loaded()) throw Error("Vaults are not loaded yet");
  const auto text = state.read(app::keys::kVaults);
  return text ? domain::vaultsFromJsonText(*text) : std::vector<domain::Vault>{};
}

}  // namespace

json vaultsView(const std::vector<domain::Vault>& vaults) {
  json out = json::array();
  for (const auto& v : vaults) out.push_back(json::parse(domain::vaultToJson(v).dump()));
  return out;
}

namespace {

domain::Vault findVault(const app::PersistedState& state, const std::string& id) {
  for (auto& v : storedVaults(state))
    if (v.id == id) return v;
  throw Error("Vault not found");
}

// One balance line per tracked token, each read on its own: a token the chain cannot answer
// for shows its error and leaves the others standing.
asio::awaitable<json> balancesOf(domain::ChainAdapters& adapters, domain::Vault vault) {
  json lines = json::array();
  auto& adapter = adapters.adapterFor(vault.chain);
  for (const auto& token : domain::defaultTokens(vault.networkId)) {
    if (token.chain != vault.chain) continue;
    json line;
    line["token"] = json::parse(domain::tokenToJson(token).dump());
    try {
      const auto raw = co_await adapter.balanceOf(vault, token);
      line["raw"] = raw.decimal();
      line["amount"] = domain::formatAmountWithSymbol(raw, token);
    } catch (const std::exception& e) {
      line["error"] = e.what();
    }
    lines.push_back(std::move(line));
  }
  co_return lines;
}

// Where assets are sent: a Squads multisig receives at its first vault account.
std::string receivingAddress(const domain::Vault& vault) {
  if (vault.chain != "solana") return vault.address;
  return codec::squadsVaultPda(codec::SolanaPubkey::fromBase58(vault.address), 0).address.toBase58();
}

}  // namespace

void registerVaultOperations(PageApi& api, app::PersistedState& state, domain::ChainAdapters& adapters) {
  api.add("vaults.list", {}, [&state](json) -> asio::awaitable<json> { co_return vaultsView(storedVaults(state)); });

  // Reads the vault from its chain; the list keeps the record the chain answered.
  api.add("vaults.import",
          {{"chain", ArgType::Text}, {"networkId", ArgType::Text}, {"address", ArgType::Text},
           {"name", ArgType::OptionalText}},
          [&state, &adapters](json a) -> asio::awaitable<json> {
            auto list = storedVaults(state);
            const std::string chain = a["chain"].get<std::string>();
            const std::string networkId = a["networkId"].get<std::string>();
            const std::string address = a["address"].get<std::string>();
            auto& adapter = adapters.adapterFor(chain);
            auto vault = co_await adapter.importVault(networkId, address);
            if (a.contains("name") && a["name"].is_string()) vault.name = a["name"].get<std::string>();
            list = storedVaults(state);  // the list may have changed while the chain answered
            list = domain::addVault(std::move(list), vault);
            state.write(app::keys::kVaults, domain::vaultsToJsonText(list));
            co_return json::parse(domain::vaultToJson(vault).dump());
          });

  api.add("vaults.rename", {{"vaultId", ArgType::Text}, {"name", ArgType::Text}},
          [&state](json a) -> asio::awaitable<json> {
            const std::string name = a["name"].get<std::string>();
            if (name.find_first_not_of(" \t") == std::string::npos) throw Error("The name is empty");
            auto vault = findVault(state, a["vaultId"].get<std::string>());
            vault.name = name;
            const std::string id = vault.id;
            state.write(app::keys::kVaults,
                        domain::vaultsToJsonText(domain::replaceVault(storedVaults(state), id, std::move(vault))));
            co_return nullptr;
          });

  // Removes the vault and its proposals from this installation only.
  api.add("vaults.remove", {{"vaultId", ArgType::Text}}, [&state](json a) -> asio::awaitable<json> {
    const auto vault = findVault(state, a["vaultId"].get<std::string>());
    const auto proposals = state.read(app::keys::kProposals);
    if (proposals)
      state.write(app::keys::kProposals,
                  domain::proposalsToJsonText(
                      domain::removeVaultProposals(domain::proposalsFromJsonText(*proposals), vault.id)));
    state.write(app::keys::kVaults, domain::vaultsToJsonText(domain::removeVault(storedVaults(state), vault.id)));
    co_return nullptr;
  });

  // The vault page last shown, to open again at the next start; null when none is stored or the
  // vault is gone (the list is shown then).
  api.add("vaults.lastShown", {}, [&state](json) -> asio::awaitable<json> {
    const auto id = state.read(app::keys::kLastVault);
    if (!id) co_return nullptr;
    for (const auto& v : storedVaults(state))
      if (v.id == *id) co_return *id;
    co_return nullptr;
  });
  api.add("vaults.show", {{"vaultId", ArgType::OptionalText}}, [&state](json a) -> asio::awaitable<json> {
    storedVaults(state);  // nothing is written before the document is read
    const bool none = !a.contains("vaultId") || a["vaultId"].is_null();
    const std::string id = none ? std::string() : a["vaultId"].get<std::string>();
    if (!none) findVault(state, id);
    if (state.read(app::keys::kLastVault).value_or("") != id) state.write(app::keys::kLastVault, id);
    co_return nullptr;
  });

  api.add("vaults.receive", {{"vaultId", ArgType::Text}}, [&state](json a) -> asio::awaitable<json> {
    const auto vault = findVault(state, a["vaultId"].get<std::string>());
    json out;
    out["address"] = receivingAddress(vault);
    out["qr"] = qrImageDataUrl(out["address"].get<std::string>());
    co_return out;
  });

  api.add("vaults.balances", {{"vaultId", ArgType::Text}},
          [&state, &adapters](json a) -> asio::awaitable<json> {
            auto vault = findVault(state, a["vaultId"].get<std::string>());
            auto lines = co_await balancesOf(adapters, std::move(vault));
            co_return lines;
          });
}

}  // namespace pv::api
