#pragma once
// Re-reading a vault's threshold and signers from chain, with retries, keeping what the user
// typed (the vault's name and the signers' labels). Refreshes of one vault are ordered by their
// start: only the latest one may write its result.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/vault.hpp"

namespace pv::domain {

using RefreshDelays = std::vector<std::chrono::milliseconds>;

// On opening a vault; before the signer-change dialog; after a signer change executed.
RefreshDelays refreshDelaysOnOpen();
RefreshDelays refreshDelaysBeforeSignerChange();
RefreshDelays refreshDelaysAfterSignerChange();

// A counter per vault id: starting a refresh takes a ticket that holds only while no newer
// refresh of the same vault has started.
class LatestRequestGuard {
 public:
  struct Ticket {
    std::string vaultId;
    std::uint64_t number = 0;
  };
  Ticket start(const std::string& vaultId);
  bool holds(const Ticket& ticket) const;

 private:
  std::map<std::string, std::uint64_t> counters_;
};

// Waits each delay in turn (0 = no wait) and tries the adapter's importVault; the first
// success wins. All failing: the last error; no delays at all: "Vault refresh was not
// attempted".
asio::awaitable<Vault> readVaultFromChain(ChainAdapter& adapter, Vault stored,
                                          RefreshDelays delays);

// The chain's record with the stored name and, for each signer still present, its label.
Vault carryOverVaultFacts(const Vault& stored, Vault fromChain);

// readVaultFromChain + carryOverVaultFacts under the guard: no value when a newer refresh of
// the same vault started meanwhile (its result is dropped). Failures are thrown either way.
asio::awaitable<std::optional<Vault>> refreshVault(LatestRequestGuard& guard, ChainAdapter& adapter,
                                                   Vault stored, RefreshDelays delays);

}  // namespace pv::domain
