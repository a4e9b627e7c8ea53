/*
 * Builds the network table from constant rows and answers lookups, explorer links and display
 * labels from it. The constructor joins each row with its configured endpoints and explorer base
 * by network key, and stores the endpoints twice: in the network, where settings may change them,
 * and in builtIn_, which keeps the defaults. The two vectors share their indexes, so an entry
 * added to or removed from one must be matched in the other. The free functions at the end turn
 * table entries into text for screens.
 */
#include "app/domain/networks.hpp"

#include <utility>

#include "app/domain/chain_family.hpp"
#include "app/domain/registry_config.hpp"
#include "app/domain/token.hpp"
#include "app/domain/vault.hpp"
#include "base/error.hpp"

namespace pv::domain {
namespace {

struct Row {
  const char* chain;
  const char* networkId;
  const char* name;
  const char* nativeSymbol;
  bool testnet;
  // Null in the EVM and TRON rows; only the Solana rows carry one.
  const char* chainIdentity;
  const char* explorerTxPath;
};

// Row order is visible to users: networkChoices keeps it within each group, so the first mainnet
// row becomes the default choice.
constexpr Row kRows[] = {
    {"evm", "1", "Ethereum", "ETH", false, nullptr, "/tx/{ref}"},
    {"evm", "56", "BNB Chain", "BNB", false, nullptr, "/tx/{ref}"},
    {"evm", "137", "Polygon", "POL", false, nullptr, "/tx/{ref}"},
    {"evm", "42161", "Arbitrum One", "ETH", false, nullptr, "/tx/{ref}"},
    {"evm", "11155111", "Sepolia (testnet)", "ETH", true, nullptr, "/tx/{ref}"},
    {"tron", "mainnet", "TRON", "TRX", false, nullptr, "/#/transaction/{ref}"},
    {"tron", "nile", "Nile (testnet)", "TRX", true, nullptr, "/#/transaction/{ref}"},
    {"solana", "mainnet-beta", "Solana", "SOL", false,
     "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d", "/tx/{ref}"},
    {"solana", "devnet", "Devnet (testnet)", "SOL", true,
     "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG", "/tx/{ref}?cluster=devnet"},
};

// `what` must not be empty: an empty string is found at once and erasing it changes nothing, so
// the loop would never end.
void eraseAll(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what))
    text.erase(at, what.size());
}

std::string_view familyDisplay(std::string_view chain) {
  if (chain == kEvm) return "EVM";
  if (chain == kTron) return "TRON";
  if (chain == kSolana) return "Solana";
  return chain;
}

}  // namespace

std::string Network::key() const {
  return networkKey(chain, networkId);
}

std::string Network::explorerTxUrl(std::string_view txRef) const {
  std::string path = explorerTxPath;
  // Replaces the first placeholder only, 5 being the length of "{ref}". With reference "abc",
  // "/tx/{ref}?cluster=devnet" becomes "/tx/abc?cluster=devnet"; a path without the placeholder is
  // used as it is.
  if (auto at = path.find("{ref}"); at != std::string::npos) path.replace(at, 5, txRef);
  return explorerBase + path;
}

std::string_view familyLabel(std::string_view chain) {
  if (chain == kEvm) return "Safe";
  if (chain == kTron) return "Native multisig";
  if (chain == kSolana) return "Squads";
  return {};
}

NetworkTable::NetworkTable() {
  for (const auto& row : kRows) {
    Network n;
    n.chain = row.chain;
    n.networkId = row.networkId;
    n.name = row.name;
    n.nativeSymbol = row.nativeSymbol;
    n.testnet = row.testnet;
    // The guard matters because building a string from a null pointer is undefined; a null leaves
    // the optional empty.
    if (row.chainIdentity) n.chainIdentity = row.chainIdentity;
    n.explorerTxPath = row.explorerTxPath;
    // Computed after chain and networkId are set, since key() is made from them.
    const std::string key = n.key();
    for (const auto& e : config::kDefaultEndpoints)
      if (e.networkKey == key)
        n.endpoints.push_back({std::string(e.url), std::string(e.label), {}});
    for (const auto& x : config::kExplorers)
      if (x.networkKey == key) n.explorerBase = x.base;
    // Copied before the network is moved away on the next line, and pushed in the same pass so
    // that both vectors stay aligned.
    builtIn_.push_back(n.endpoints);
    networks_.push_back(std::move(n));
  }
}

const Network* NetworkTable::find(std::string_view chain, std::string_view networkId) const {
  // The returned pointer refers to an element of networks_, so it stays valid only while that
  // vector is not resized.
  for (const auto& n : networks_)
    if (n.chain == chain && n.networkId == networkId) return &n;
  return nullptr;
}

Network* NetworkTable::find(std::string_view chain, std::string_view networkId) {
  // Reuses the const search; casting the const away is allowed because this overload runs on a
  // non-const table.
  return const_cast<Network*>(std::as_const(*this).find(chain, networkId));
}

const Network& NetworkTable::require(std::string_view chain, std::string_view networkId) const {
  if (const auto* n = find(chain, networkId)) return *n;
  throw Error("unknown " + std::string(familyDisplay(chain)) + " network " +
              std::string(networkId));
}

std::vector<Endpoint> NetworkTable::defaultEndpoints(std::string_view chain,
                                                     std::string_view networkId) const {
  // Searches by index rather than through find, because the position is needed to reach the
  // matching entry in builtIn_.
  for (std::size_t i = 0; i < networks_.size(); ++i)
    if (networks_[i].chain == chain && networks_[i].networkId == networkId) return builtIn_[i];
  return {};
}

void NetworkTable::replaceBuiltIn(std::string_view networkKey, std::vector<Endpoint> endpoints) {
  if (endpoints.empty()) throw Error("no endpoints for " + std::string(networkKey));
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    if (networks_[i].key() != networkKey) continue;
    // Copied here and moved on the next line, so the default and the current list start out equal.
    // Endpoints already changed by settings would be overwritten.
    builtIn_[i] = endpoints;
    networks_[i].endpoints = std::move(endpoints);
    return;
  }
  throw Error("unknown network " + std::string(networkKey));
}

std::vector<NetworkChoice> networkChoices(const NetworkTable& table) {
  std::vector<NetworkChoice> out;
  // Two passes over the table, mainnets and then testnets, group the entries without a sort and so
  // keep the table order.
  for (bool testnets : {false, true}) {
    for (const auto& n : table.all()) {
      if (n.testnet != testnets) continue;
      std::string label = n.name;
      // The label loses the testnet suffix because the choice carries that fact in its own flag:
      // "Sepolia (testnet)" becomes "Sepolia · Safe".
      eraseAll(label, " (testnet)");
      eraseAll(label, "\xEF\xBC\x88testnet\xEF\xBC\x89");  // the full-width "（testnet）"
      label += " \xC2\xB7 ";
      label += familyLabel(n.chain);
      out.push_back({n.key(), n.chain, n.networkId, std::move(label), n.testnet});
    }
  }
  return out;
}

VaultSubtitle vaultSubtitle(const NetworkTable& table, const Vault& vault) {
  const Network* n = table.find(vault.chain, vault.networkId);
  VaultSubtitle s;
  // A vault on a network the table does not know shows its raw chain text and gets no testnet
  // badge.
  s.text = n ? n->name : vault.chain;
  s.text += " \xC2\xB7 ";
  s.text += familyLabel(vault.chain);
  s.testnetBadge = n && n->testnet;
  return s;
}

}  // namespace pv::domain
