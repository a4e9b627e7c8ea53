/*
 * Brings a vault's open proposals up to date from the relay and the chain adapter, then merges the
 * outcome into the stored list. The work is done on copies, so an early return leaves that list
 * untouched. An exception from the pull or from one proposal's adapter sync is absorbed and the
 * pass goes on with what it has. The shared queue's pull is strict instead.
 */
#include "app/flows/proposal_sync.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "app/chain/parallel.hpp"
#include "app/domain/merge.hpp"
#include "app/exchange/relay_client.hpp"
#include "base/error.hpp"

namespace pv::app {

using domain::Proposal;

asio::awaitable<bool> syncVaultProposals(domain::Vault vault, domain::LocalProposals local,
                                         domain::ChainAdapter& adapter,
                                         exchange::RelayClient& relay,
                                         exchange::FindLocalToken findLocalToken) {
  std::vector<Proposal> open;
  std::unordered_map<std::string, std::size_t> openAt;
  std::unordered_set<std::string> closed;
  for (auto& p : local.read()) {
    if (p.vaultId != vault.id) continue;
    if (!domain::isOpen(p)) {
      closed.insert(p.id);
      continue;
    }
    openAt.emplace(p.id, open.size());
    open.push_back(std::move(p));
  }
  const bool relayOn = relay.relayEnabled();
  // With the relay on, the pass continues even without open proposals, because the pull may bring
  // new ones.
  if (open.empty() && !relayOn) co_return false;

  std::vector<Proposal> pulled;
  if (relayOn) {
    try {
      pulled = co_await relay.pullVaultProposals(vault, findLocalToken);
    } catch (const std::exception&) {
      // The relay being down must not stop the adapter sync below.
    }
  }

  std::vector<Proposal> fresh;
  std::unordered_map<std::string, std::size_t> freshAt;
  for (auto& copy : pulled) {
    if (const auto it = openAt.find(copy.id); it != openAt.end()) {
      try {
        open[it->second] = domain::mergeProposal(open[it->second], copy);
      } catch (const Error&) {
        co_return false;  // a copy that does not merge changes nothing, this pass included
      }
    } else if (closed.count(copy.id)) {
      continue;  // settled here; an outdated copy does not reopen it
    } else if (const auto at = freshAt.find(copy.id); at != freshAt.end()) {
      try {
        fresh[at->second] = domain::mergeProposal(copy, fresh[at->second]);
      } catch (const Error&) {
        // the earlier copy stays
      }
    } else {
      freshAt.emplace(copy.id, fresh.size());
      fresh.push_back(std::move(copy));
    }
  }

  std::vector<Proposal> synced = std::move(open);
  // Former open proposals fill the indexes below this count and new ones follow. With 3 open and 2
  // new, indexes 3 and 4 are synced but not pushed back.
  const std::size_t formerOpen = synced.size();
  synced.insert(synced.end(), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
  // Each task writes only its own element through a reference to synced, so the vector must not
  // grow or move until all have settled.
  std::vector<ParallelTask> tasks;
  for (std::size_t i = 0; i < synced.size(); ++i)
    tasks.push_back([&adapter, &synced, &vault, i]() -> asio::awaitable<void> {
      try {
        synced[i] = co_await adapter.syncProposal(vault, synced[i]);
      } catch (const std::exception&) {
        // kept as it was
      }
    });
  co_await runAllSettled(std::move(tasks));

  if (relayOn) {
    const auto executor = co_await asio::this_coro::executor;
    // The pushes may still run after this pass returns. They own their vault and proposal, taken
    // by value, but relay must outlive them.
    for (std::size_t i = 0; i < formerOpen; ++i)
      if (domain::isOpen(synced[i]))
        asio::co_spawn(executor, relay.pushProposal(vault, synced[i]), [](std::exception_ptr) {
          // The next pass pushes again: a failed push records nothing.
        });
  }

  // The list is read again because it may have changed during the awaits above; replacing it from
  // the first read would lose those changes.
  local.replace(domain::mergeProposalLists(local.read(), synced));
  co_return true;
}

domain::RelayPull sharedQueuePull(exchange::RelayClient& relay,
                                  exchange::FindLocalToken findLocalToken) {
  // Checked once, here: a function already handed out still pulls if the relay is turned off
  // later.
  if (!relay.relayEnabled()) return {};
  return [&relay, findLocalToken = std::move(findLocalToken)](domain::Vault vault) {
    exchange::PullOptions options;
    options.strictVerification = true;
    return relay.pullVaultProposals(std::move(vault), findLocalToken, options);
  };
}

}  // namespace pv::app
