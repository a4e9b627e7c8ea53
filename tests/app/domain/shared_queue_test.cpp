/*
 * Checks sharedProposalQueue, which joins a vault's local proposals with those pulled from a
 * relay. Proposals new to this device are synced through the adapter, except on a Safe, then
 * supersede runs over the joined queue and the newcomers are saved to the local list. The tests
 * supply the three collaborators: Shell for the local list, ScriptedAdapter for the chain, and a
 * pull that answers or throws. They check the returned queue and the saved list separately,
 * because the two differ on purpose.
 */
#include "app/domain/shared_queue.hpp"

#include <gtest/gtest.h>

#include "app/domain/queue_rule_error.hpp"
#include "domain_fixtures.hpp"
#include "tests/support/app_loop.hpp"
#include "scripted_adapter.hpp"

namespace pv::domain::test {
namespace {

// The shell's list as the shared queue sees it.
struct Shell {
  std::vector<Proposal> list;
  int saves = 0;
  // Both closures point at this Shell, so it must stay alive and in place while a queue is being
  // assembled. Reading gives a copy; writing replaces the whole list and is counted in saves.
  LocalProposals access() {
    return {[this] { return list; },
            [this](std::vector<Proposal> l) {
              list = std::move(l);
              ++saves;
            }};
  }
};

RelayPull pulling(std::vector<Proposal> fetched) {
  return [fetched](Vault) -> asio::awaitable<std::vector<Proposal>> { co_return fetched; };
}

RelayPull failingPull() {
  return [](Vault) -> asio::awaitable<std::vector<Proposal>> {
    throw Error("relay pull failed (503)");
    // Never reached, but its presence makes the lambda a coroutine, so the error appears on await
    // as it would from a real pull.
    co_return std::vector<Proposal>{};
  };
}

std::vector<std::string> ids(const std::vector<Proposal>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

Proposal tronAt(const std::string& id, Action action, std::int64_t timestamp,
                ProposalState state = ProposalState::Pending) {
  return proposal(id, kTronVault, std::move(action), state, tronRef(timestamp));
}

TEST(SharedQueue, WithoutARelayIsTheVaultsLocalProposals) {
  ScriptedAdapter adapter("tron");
  Shell shell{{tronAt("mine", transfer(), 1), safeAt("5")}};
  // An empty RelayPull means no relay is set up, which is not a failure: even a TRON vault then
  // gets its local queue. The Safe proposal in the list is filtered out.
  auto queue = pv::test::runOnce(sharedProposalQueue(vaultOf(kTronVault), adapter, shell.access(), RelayPull{}));
  EXPECT_EQ(ids(queue), std::vector<std::string>{"mine"});
}

TEST(SharedQueue, AFailedPullFallsBackOnASafeButNotOnTronOrSquads) {
  ScriptedAdapter safe("evm");
  Shell shell{{safeAt("5"), tronAt("t", transfer(), 1)}};
  // The same failing pull is used for both vaults, so the difference in outcome comes from the
  // vault's family alone.
  auto queue = pv::test::runOnce(sharedProposalQueue(vaultOf(kSafeVault), safe, shell.access(), failingPull()));
  EXPECT_EQ(ids(queue), std::vector<std::string>{safeAt("5").id});

  ScriptedAdapter tron("tron");
  try {
    pv::test::runOnce(sharedProposalQueue(vaultOf(kTronVault), tron, shell.access(), failingPull()));
    FAIL() << "a TRON queue was assembled without the relay";
  } catch (const QueueRuleError& e) {
    EXPECT_EQ(e.kind(), QueueRule::ProposalQueueUnavailable);
    EXPECT_EQ(e.key(), "proposalQueueUnavailable");
    ASSERT_TRUE(e.cause());
    EXPECT_STREQ(e.cause()->what(), "relay pull failed (503)");
  }
  // Neither the fallback nor the refusal may write to the local list.
  EXPECT_EQ(shell.saves, 0);
}

TEST(SharedQueue, JoinsSyncsNewcomersSupersedesAndKeepsThemLocally) {
  Vault vault = vaultOf(kTronVault);
  Proposal mine = tronAt("mine", signerChange(), 100);
  Proposal mineCopy = mine;
  // The relay's copy of a proposal that is already held locally, with one approval more.
  mineCopy.approvals = {approval("TBob", std::nullopt, "mine")};
  Proposal theirs = tronAt("theirs", signerChange(), 200);  // later; executed on chain
  Proposal stale = tronAt("stale", transfer(), 50);         // its sync fails

  ScriptedAdapter adapter("tron");
  adapter.onSyncProposal = [](Vault, Proposal p) -> asio::awaitable<Proposal> {
    // A failed sync of one newcomer must not sink the queue: "stale" stays as fetched while
    // "theirs" is updated.
    if (p.id == "stale") throw Error("node unreachable");
    p.state = ProposalState::Executed;
    co_return p;
  };
  Shell shell{{mine, safeAt("5")}};
  auto queue =
      pv::test::runOnce(sharedProposalQueue(vault, adapter, shell.access(), pulling({mineCopy, theirs, stale})));

  EXPECT_EQ(ids(queue), (std::vector<std::string>{"mine", "theirs", "stale"}));
  EXPECT_EQ(queue[0].approvals.size(), 1u);            // merged with the relay copy
  // Syncing has to come before supersede: "theirs" arrives Pending and becomes Executed only
  // through the sync, and that is what rejects "mine", 100 being earlier than 200.
  EXPECT_EQ(queue[0].state, ProposalState::Rejected);  // superseded by "theirs"
  EXPECT_EQ(queue[1].state, ProposalState::Executed);  // synced
  EXPECT_EQ(queue[2].state, ProposalState::Pending);   // kept as fetched
  // Only what this device had not seen is synced and written back, appended.
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"syncProposal theirs", "syncProposal stale"}));
  EXPECT_EQ(ids(shell.list), (std::vector<std::string>{"mine", safeAt("5").id, "theirs", "stale"}));
  // The extra approval and the Rejected state exist in the returned queue only; the stored entry
  // is left as it was. Both newcomers go in with a single save.
  EXPECT_EQ(shell.list[0], mine);
  EXPECT_EQ(shell.saves, 1);
}

TEST(SharedQueue, AProposalAddedMeanwhileIsNotAddedTwice) {
  Vault vault = vaultOf(kSafeVault);
  ScriptedAdapter adapter("evm");
  Shell shell;
  Proposal theirs = safeAt("6");
  // Changes the local list while the pull is under way. A snapshot taken before the pull would be
  // empty and make "theirs" look new, so the list must be read again before anything is added.
  RelayPull slowPull = [&](Vault) -> asio::awaitable<std::vector<Proposal>> {
    shell.list.push_back(theirs);  // the periodic sync got there first
    co_return std::vector<Proposal>{theirs};
  };
  auto queue = pv::test::runOnce(sharedProposalQueue(vault, adapter, shell.access(), slowPull));
  EXPECT_EQ(ids(queue), std::vector<std::string>{theirs.id});
  EXPECT_EQ(shell.list.size(), 1u);
  EXPECT_EQ(shell.saves, 0);
  EXPECT_TRUE(adapter.calls.empty());  // Safe proposals are not synced here
}

}  // namespace
}  // namespace pv::domain::test
