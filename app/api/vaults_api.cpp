#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/api/qr_image.hpp"
#include "app/chain/network_services.hpp"
#include "app/chain/parallel.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "app/core/persisted_state.hpp"
#include "app/core/trace.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal_list.hpp"
#include "app/domain/registry_tokens.hpp"
#include "app/domain/token_json.hpp"
#include "app/domain/vault_json.hpp"
#include "app/domain/vault_list.hpp"
#include "app/flows/vault_desk.hpp"
#include "base/error.hpp"

namespace pv::api {

using nlohmann::json;

json vaultsView(const std::vector<domain::Vault>& vaults) {
  json out = json::array();
  for (const auto& v : vaults) out.push_back(json::parse(domain::vaultToJson(v).dump()));
  return out;
}

namespace {

json vaultJson(const domain::Vault& v) { return json::parse(domain::vaultToJson(v).dump()); }

// Every tracked token of the vault's network read at once; a token the chain cannot answer for
// shows "—" and leaves the others standing. Dollar values come after, where a price is known.
asio::awaitable<json> balancesOf(domain::ChainAdapters& adapters, app::NetworkServices& network,
                                 app::Tracer& trace, domain::Vault vault) {
  auto& adapter = adapters.adapterFor(vault.chain);
  std::vector<domain::Token> tokens;
  for (auto& token : domain::trackedTokens(vault.networkId, network.customTokens().list()))
    if (token.chain == vault.chain) tokens.push_back(std::move(token));
  std::vector<std::optional<domain::UnboundedInt>> raws(tokens.size());
  std::vector<std::string> errors(tokens.size());
  std::vector<app::ParallelTask> reads;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    reads.push_back([&, i]() -> asio::awaitable<void> {
      try {
        raws[i] = co_await adapter.balanceOf(vault, tokens[i]);
      } catch (const std::exception& e) {
        errors[i] = e.what();
        trace("balance read failed " + tokens[i].symbol + " @ " + vault.networkId + ": " + e.what());
      }
    });
  co_await app::runAllSettled(std::move(reads));

  std::vector<domain::Token> priced;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (raws[i]) priced.push_back(tokens[i]);
  std::map<std::string, double> prices;
  try {
    prices = co_await network.prices().tokenPrices(std::move(priced));
  } catch (const std::exception&) {
    // no dollar values, nothing else lost
  }
  json lines = json::array();
  std::optional<double> total;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    json line;
    line["token"] = json::parse(domain::tokenToJson(tokens[i]).dump());
    if (raws[i]) {
      line["raw"] = raws[i]->decimal();
      line["amount"] = domain::formatAmount(*raws[i], tokens[i].decimals);
      if (auto usd = domain::fiatValue(tokens[i], *raws[i], prices)) {
        line["fiatUsd"] = *usd;
        total = total.value_or(0) + *usd;
      }
    } else {
      line["error"] = errors[i];
    }
    lines.push_back(std::move(line));
  }
  json out;
  out["lines"] = std::move(lines);
  out["totalUsd"] = total ? json(*total) : json(nullptr);
  co_return out;
}

// Where assets are sent: a Squads multisig receives at its first vault account.
std::string receivingAddress(const domain::Vault& vault) {
  if (vault.chain != "solana") return vault.address;
  return codec::squadsVaultPda(codec::SolanaPubkey::fromBase58(vault.address), 0).address.toBase58();
}

// The vault a multisig address names, as its chain reads it (nothing before the document is read).
asio::awaitable<domain::Vault> readFromChain(app::VaultDesk& desk, domain::ChainAdapters& adapters,
                                             const json& a) {
  desk.vaults();
  const std::string chain = a["chain"].get<std::string>();
  std::string networkId = a["networkId"].get<std::string>();
  std::string address = a["address"].get<std::string>();
  auto& adapter = adapters.adapterFor(chain);
  auto vault = co_await adapter.importVault(std::move(networkId), std::move(address));
  co_return vault;
}

const std::vector<Arg> kVaultAddress = {
    {"chain", ArgType::Text}, {"networkId", ArgType::Text}, {"address", ArgType::Text}};

}  // namespace

void registerVaultOperations(PageApi& api, app::VaultDesk& desk, domain::ChainAdapters& adapters,
                             app::NetworkServices& network, app::Tracer& trace) {
  api.add("vaults.list", {}, [&desk](json) -> asio::awaitable<json> { co_return vaultsView(desk.vaults()); });

  // What the chain says of a multisig, before the user decides to keep it; nothing is saved.
  api.add("vaults.lookup", kVaultAddress, [&desk, &adapters](json a) -> asio::awaitable<json> {
    auto vault = co_await readFromChain(desk, adapters, a);
    json out = vaultJson(vault);
    out["known"] = false;
    for (const auto& v : desk.vaults())
      if (v.id == vault.id) out["known"] = true;
    out["receivingAddress"] = receivingAddress(vault);
    co_return out;
  });

  // Reads the vault from its chain; the list keeps the record the chain answered.
  auto importArgs = kVaultAddress;
  importArgs.push_back({"name", ArgType::OptionalText});
  api.add("vaults.import", importArgs, [&desk, &adapters](json a) -> asio::awaitable<json> {
    auto vault = co_await readFromChain(desk, adapters, a);
    if (a.contains("name") && a["name"].is_string()) {
      const auto name = a["name"].get<std::string>();
      if (name.find_first_not_of(" \t") != std::string::npos) vault.name = name;
    }
    // The list may have changed while the chain answered; a vault already listed stays as it is.
    desk.storeVaults(domain::addVault(desk.editableVaults(), vault));
    co_return vaultJson(vault);
  });

  api.add("vaults.rename", {{"vaultId", ArgType::Text}, {"name", ArgType::Text}},
          [&desk](json a) -> asio::awaitable<json> {
            const std::string name = a["name"].get<std::string>();
            if (name.find_first_not_of(" \t") == std::string::npos) throw Error("The name is empty");
            auto vault = desk.vault(a["vaultId"].get<std::string>());
            vault.name = name;
            const std::string id = vault.id;
            desk.storeVaults(domain::replaceVault(desk.editableVaults(), id, std::move(vault)));
            co_return nullptr;
          });

  // Removes the vault and its proposals from this installation only.
  api.add("vaults.remove", {{"vaultId", ArgType::Text}}, [&desk](json a) -> asio::awaitable<json> {
    const auto vault = desk.vault(a["vaultId"].get<std::string>());
    auto proposals = domain::removeVaultProposals(desk.editableProposals(), vault.id);
    desk.storeVaults(domain::removeVault(desk.editableVaults(), vault.id));
    desk.storeProposals(proposals);
    if (desk.shown() == vault.id) desk.show(std::nullopt);
    co_return nullptr;
  });

  // The vault page last shown, to open again at the next start; null when none is stored or the
  // vault is gone (the list is shown then).
  api.add("vaults.lastShown", {}, [&desk](json) -> asio::awaitable<json> {
    const auto id = desk.lastShown();
    if (!id) co_return nullptr;
    co_return *id;
  });
  // The page shown now: remembered for the next start, refreshed from chain and synced.
  api.add("vaults.show", {{"vaultId", ArgType::OptionalText}}, [&desk](json a) -> asio::awaitable<json> {
    desk.vaults();  // nothing is written before the document is read
    const bool none = !a.contains("vaultId") || a["vaultId"].is_null();
    desk.show(none ? std::nullopt : std::optional<std::string>(a["vaultId"].get<std::string>()));
    co_return nullptr;
  });

  // The vault page goes behind another screen (false) or comes back (true).
  api.add("vaults.pageVisible", {{"visible", ArgType::Boolean}}, [&desk](json a) -> asio::awaitable<json> {
    desk.setPageVisible(a["visible"].get<bool>());
    co_return nullptr;
  });

  api.add("vaults.prepareSignerChange", {{"vaultId", ArgType::Text}},
          [&desk](json a) -> asio::awaitable<json> {
            auto vaultId = a["vaultId"].get<std::string>();
            auto start = co_await desk.prepareSignerChange(std::move(vaultId));
            json out;
            out["open"] = start.vault.has_value();
            if (start.vault) out["vault"] = vaultJson(*start.vault);
            if (start.busy) out["busy"] = true;
            co_return out;
          });

  api.add("vaults.receive", {{"vaultId", ArgType::Text}}, [&desk](json a) -> asio::awaitable<json> {
    const auto vault = desk.vault(a["vaultId"].get<std::string>());
    json out;
    out["address"] = receivingAddress(vault);
    out["qr"] = qrImageDataUrl(out["address"].get<std::string>());
    co_return out;
  });

  api.add("vaults.balances", {{"vaultId", ArgType::Text}},
          [&desk, &adapters, &network, &trace](json a) -> asio::awaitable<json> {
            auto vault = desk.vault(a["vaultId"].get<std::string>());
            auto out = co_await balancesOf(adapters, network, trace, std::move(vault));
            co_return out;
          });
}

}  // namespace pv::api
