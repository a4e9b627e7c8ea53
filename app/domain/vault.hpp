#pragma once
// One multisig this installation manages. threshold and signers cache chain state.

#include <optional>
#include <string>
#include <vector>

namespace pv::domain {

struct VaultSigner {
  std::string address;
  std::optional<std::string> label;  // shown instead of "Signer"; survives refreshes
  friend bool operator==(const VaultSigner&, const VaultSigner&) = default;
};

struct Vault {
  std::string id;  // "<chain>:<networkId>:<address>"
  std::string chain;
  std::string networkId;
  std::string address;  // Solana: the multisig account, not the receiving vault account
  std::string name;
  int threshold = 1;
  std::vector<VaultSigner> signers;  // in the chain's own order
  friend bool operator==(const Vault&, const Vault&) = default;
};

std::string vaultIdOf(const std::string& chain, const std::string& networkId,
                      const std::string& address);

}  // namespace pv::domain
