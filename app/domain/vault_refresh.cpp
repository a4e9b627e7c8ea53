/*
 * Re-reads a vault from the chain with retries, then restores the facts only this device knows. A
 * ticket taken at the start lets a newer refresh of the same vault make an older result void.
 */
#include "app/domain/vault_refresh.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "app/domain/chain_family.hpp"
#include "base/error.hpp"

namespace pv::domain {

using std::chrono::milliseconds;

// Each entry is the wait before one attempt, so this means one try at once and, if it fails,
// another 1.5 seconds later.
RefreshDelays refreshDelaysOnOpen() {
  return {milliseconds(0), milliseconds(1500)};
}
RefreshDelays refreshDelaysBeforeSignerChange() {
  return {milliseconds(0), milliseconds(1000), milliseconds(2000)};
}
RefreshDelays refreshDelaysAfterSignerChange() {
  return {milliseconds(0), milliseconds(1500), milliseconds(3000), milliseconds(6000)};
}

LatestRequestGuard::Ticket LatestRequestGuard::start(const std::string& vaultId) {
  return {vaultId, ++counters_[vaultId]};
}

// Starting another request for the vault raises its counter, so only the newest ticket still
// matches.
bool LatestRequestGuard::holds(const Ticket& ticket) const {
  auto it = counters_.find(ticket.vaultId);
  return it != counters_.end() && it->second == ticket.number;
}

asio::awaitable<Vault> readVaultFromChain(ChainAdapter& adapter, Vault stored,
                                          RefreshDelays delays) {
  std::exception_ptr last;
  for (auto delay : delays) {
    // The wait is outside the try, so a cancelled timer ends the refresh and is not counted as a
    // failed attempt.
    if (delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    try {
      co_return co_await adapter.importVault(stored.networkId, stored.address);
    } catch (const std::exception&) {
      last = std::current_exception();
    }
  }
  // Reached when no attempt succeeded; the last error is reported. An empty delay list has none
  // and gets the message below.
  if (last) std::rethrow_exception(last);
  throw Error("Vault refresh was not attempted");
}

Vault carryOverVaultFacts(const Vault& stored, Vault fromChain) {
  fromChain.name = stored.name;
  for (auto& signer : fromChain.signers) {
    // Cleared first so that labels come only from the stored record; a signer new to the vault has
    // none.
    signer.label.reset();
    for (const auto& old : stored.signers)
      if (sameAddress(stored.chain, old.address, signer.address)) {
        signer.label = old.label;
        break;
      }
  }
  return fromChain;
}

asio::awaitable<std::optional<Vault>> refreshVault(LatestRequestGuard& guard, ChainAdapter& adapter,
                                                   Vault stored, RefreshDelays delays) {
  // Must be taken before the first wait, or a slow older read could pass as the newest.
  auto ticket = guard.start(stored.id);
  Vault fromChain = co_await readVaultFromChain(adapter, stored, std::move(delays));
  if (!guard.holds(ticket)) co_return std::nullopt;
  co_return carryOverVaultFacts(stored, std::move(fromChain));
}

}  // namespace pv::domain
