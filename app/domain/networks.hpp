#pragma once
// The fixed table of supported networks. Only each network's endpoint list changes after
// start-up: the user's endpoint settings rewrite it in place, and every client reads it anew.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::domain {

struct Vault;

struct Endpoint {
  std::string url;
  std::string label;  // provider name, or "Custom <position>" for the user's own
  std::optional<std::string> apiKey;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Network {
  std::string chain;
  std::string networkId;
  std::string name;          // testnets end in " (testnet)"
  std::string nativeSymbol;  // fee lines
  bool testnet = false;
  std::optional<std::string> chainIdentity;  // Solana: the cluster's genesis hash
  std::vector<Endpoint> endpoints;           // the first is the primary endpoint
  std::string explorerBase;
  std::string explorerTxPath;  // "{ref}" stands for the transaction reference

  std::string key() const;  // "evm:1"
  std::string explorerTxUrl(std::string_view txRef) const;
};

// "Safe", "Native multisig", "Squads"; empty for an unknown family.
std::string_view familyLabel(std::string_view chain);

class NetworkTable {
 public:
  NetworkTable();  // the built-in networks with their configured endpoints

  // EVM by ascending chain id, then TRON, then Solana.
  const std::vector<Network>& all() const { return networks_; }
  std::vector<Network>& all() { return networks_; }
  const Network* find(std::string_view chain, std::string_view networkId) const;
  Network* find(std::string_view chain, std::string_view networkId);
  // Throws pv::Error "unknown EVM network <id>" (TRON, Solana alike).
  const Network& require(std::string_view chain, std::string_view networkId) const;

  // The endpoints the network was built with, before any settings were applied.
  std::vector<Endpoint> defaultEndpoints(std::string_view chain, std::string_view networkId) const;
  // Replaces a network's built-in endpoints before any settings are applied (the sandbox points
  // its test networks at local nodes). Throws for an unknown key or an empty list.
  void replaceBuiltIn(std::string_view networkKey, std::vector<Endpoint> endpoints);

 private:
  std::vector<Network> networks_;
  std::vector<std::vector<Endpoint>> builtIn_;  // parallel to networks_
};

struct NetworkChoice {
  std::string key;
  std::string chain;
  std::string networkId;
  std::string label;  // "Ethereum · Safe"
  bool testnet = false;
};

// Mainnets first, table order within each group; the first entry is the default choice.
std::vector<NetworkChoice> networkChoices(const NetworkTable& table);

struct VaultSubtitle {
  std::string text;  // "Sepolia (testnet) · Safe"
  bool testnetBadge = false;
};
VaultSubtitle vaultSubtitle(const NetworkTable& table, const Vault& vault);

}  // namespace pv::domain
