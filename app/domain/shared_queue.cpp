/*
 * Assembles a vault's queue by pulling from the relay, merging with local proposals, updating the
 * newcomers from the chain and voiding superseded signer changes, in that order. New arrivals are
 * then stored, and the merged list is returned. The approval check obtains such a queue through
 * its provider and hands it to checkSignerChangeApproval.
 */
#include "app/domain/shared_queue.hpp"

#include <exception>
#include <unordered_set>

#include "app/domain/chain_family.hpp"
#include "app/domain/merge.hpp"
#include "app/domain/queue_rule_error.hpp"
#include "app/domain/queue_rules.hpp"
#include "app/domain/supersede.hpp"

namespace pv::domain {
namespace {

[[noreturn]] void queueUnavailable(const std::exception& cause) {
  QueueRuleError error(QueueRule::ProposalQueueUnavailable);
  error.withCause(cause);
  throw error;
}

}  // namespace

asio::awaitable<std::vector<Proposal>> sharedProposalQueue(Vault vault, ChainAdapter& adapter,
                                                           LocalProposals local, RelayPull pull) {
  std::vector<Proposal> mine;
  for (auto& p : local.read())
    if (p.vaultId == vault.id) mine.push_back(std::move(p));
  if (!pull) co_return mine;

  std::vector<Proposal> fetched;
  std::exception_ptr pullFailure;
  try {
    fetched = co_await pull(vault);
  } catch (const std::exception&) {
    pullFailure = std::current_exception();
  }
  if (pullFailure) {
    if (vault.chain == kEvm) co_return mine;
    try {
      // Rethrown only to get a std::exception reference that can be attached as the cause.
      std::rethrow_exception(pullFailure);
    } catch (const std::exception& e) {
      queueUnavailable(e);
    }
  }

  // Taken before syncing, to tell this device's own proposals from those that came only from the
  // relay.
  std::unordered_set<std::string> mineIds;
  for (const auto& p : mine) mineIds.insert(p.id);
  std::vector<Proposal> joined = mine;
  joined.insert(joined.end(), fetched.begin(), fetched.end());
  joined = collapseDuplicateProposals(joined);

  if (vault.chain != kEvm) {
    for (auto& p : joined) {
      if (mineIds.count(p.id)) continue;
      try {
        p = co_await adapter.syncProposal(vault, p);
      } catch (const std::exception&) {
        // Kept as fetched: the relay copy was verified on the way in, only its state is stale.
      }
    }
  }
  // Has to follow the sync: a signer change newly found to be executed can void earlier open ones.
  joined = supersede(std::move(joined));

  // Only proposals new to this device are written back; local ones merged or superseded here
  // stay as stored. The list is read again because it may have changed while we waited.
  std::vector<Proposal> latest = local.read();
  // A proposal stored during the waits is missing from mineIds but present here, which prevents a
  // second copy.
  std::unordered_set<std::string> latestIds;
  for (const auto& p : latest) latestIds.insert(p.id);
  bool appended = false;
  for (const auto& p : joined) {
    if (mineIds.count(p.id) || latestIds.count(p.id)) continue;
    latest.push_back(p);
    latestIds.insert(p.id);
    appended = true;
  }
  if (appended) local.replace(std::move(latest));
  co_return joined;
}

asio::awaitable<void> checkSignerChangeApprovalShared(Vault vault, Proposal proposal,
                                                      QueueProvider queue) {
  // Returns before asking for the queue, so other actions need no pull and cannot fail on one.
  if (!isSignerChange(proposal.action)) co_return;
  std::vector<Proposal> assembled;
  try {
    assembled = co_await queue();
  } catch (const QueueRuleError& e) {
    // Already the right kind, so it passes on with its own cause and is not wrapped again.
    if (e.kind() == QueueRule::ProposalQueueUnavailable) throw;
    queueUnavailable(e);
  } catch (const std::exception& e) {
    queueUnavailable(e);
  }
  checkSignerChangeApproval(vault, proposal, assembled);
}

}  // namespace pv::domain
