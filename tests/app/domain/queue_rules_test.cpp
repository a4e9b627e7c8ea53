/*
 * Checks the rules that keep signer changes from overlapping with other proposals in a vault's
 * queue. checkProposalCreation guards a new action, checkSignerChangeApproval guards an approval
 * against a queue at hand, and the shared variant first obtains that queue from an asynchronous
 * provider. A refusal is a QueueRuleError whose kind says which rule applied. After an execution,
 * supersede closes the signer change that lost, so the approval rule and supersede must agree on
 * which of two competitors is the later.
 */
#include "app/domain/queue_rules.hpp"

#include <gtest/gtest.h>

#include "app/domain/queue_rule_error.hpp"
#include "app/domain/shared_queue.hpp"
#include "app/domain/supersede.hpp"
#include "domain_fixtures.hpp"
#include "tests/support/app_loop.hpp"

namespace pv::domain::test {
namespace {

// The rule a check refused with, or nothing.
template <class F>
std::optional<QueueRule> refusal(F&& f) {
  // Only QueueRuleError becomes a value. Another exception escapes and fails the test, so a broken
  // check can't pass for a refusal.
  try {
    f();
  } catch (const QueueRuleError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// The fixed timestamp of 1000 lies well before those of the competing signer changes below, so a
// transfer that blocks them does so by being open, not by being later.
Proposal tronTransfer(const std::string& id, ProposalState state = ProposalState::Pending) {
  return proposal(id, kTronVault, transfer(), state, tronRef(1000));
}

Proposal tronSignerChange(const std::string& id, std::int64_t timestamp,
                          ProposalState state = ProposalState::Pending) {
  return proposal(id, kTronVault, signerChange(), state, tronRef(timestamp));
}

// The message and the key are spelled out here instead of taken from the class, so rewording a
// message or renaming a key in the code fails this test.
TEST(QueueRuleError, EachKindHasItsMessageAndDictionaryKey) {
  struct Case {
    QueueRule kind;
    const char* message;
    const char* key;
  } cases[] = {
      {QueueRule::SignerChangeQueued,
       "A signer change is pending; resolve it before creating another proposal",
       "signerChangeQueued"},
      {QueueRule::OpenProposalsBeforeSignerChange,
       "Resolve every open proposal before changing signers", "openProposalsBeforeSignerChange"},
      {QueueRule::CompetingSignerChange,
       "Another signer change takes priority; resolve that proposal first",
       "competingSignerChange"},
      {QueueRule::ProposalQueueUnavailable,
       "The shared proposal queue could not be verified; try again when sync is available",
       "proposalQueueUnavailable"},
      {QueueRule::QueueGap,
       "A signer change must queue after every pending proposal; fill the gap first", "queueGap"},
  };
  for (const auto& c : cases) {
    QueueRuleError e(c.kind);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.key(), c.key);
    EXPECT_EQ(e.name(), "QueueRuleError");
  }
}

TEST(CreationCheck, NothingQueuesBehindASignerChangeAndASignerChangeWaitsForAnEmptyQueue) {
  Vault vault = vaultOf(kTronVault);
  Proposal otherVault = proposal("o", kSquadsVault, signerChange());
  // The queued signer change is the stronger reason: with one open, even a second signer change is
  // refused as SignerChangeQueued and not as OpenProposalsBeforeSignerChange. The latter needs an
  // open transfer ahead of a new signer change. Pending and Executable both count as open;
  // Executed and Rejected don't.
  struct Case {
    const char* name;
    std::vector<Proposal> queue;
    Action action;
    std::optional<QueueRule> expected;
  } cases[] = {
      {"empty queue, transfer", {}, transfer(), std::nullopt},
      {"empty queue, signer change", {}, signerChange(), std::nullopt},
      {"open transfer, transfer", {tronTransfer("t")}, transfer(), std::nullopt},
      {"open transfer, signer change",
       {tronTransfer("t")},
       signerChange(),
       QueueRule::OpenProposalsBeforeSignerChange},
      {"open signer change, transfer",
       {tronSignerChange("s", 1)},
       transfer(),
       QueueRule::SignerChangeQueued},
      {"open signer change, signer change",
       {tronSignerChange("s", 1)},
       signerChange(),
       QueueRule::SignerChangeQueued},
      {"executable signer change counts as open",
       {tronSignerChange("s", 1, ProposalState::Executable)},
       transfer(),
       QueueRule::SignerChangeQueued},
      {"closed proposals do not count",
       {tronSignerChange("s", 1, ProposalState::Executed),
        tronTransfer("t", ProposalState::Rejected)},
       signerChange(),
       std::nullopt},
      {"other vaults do not count", {otherVault}, transfer(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { checkProposalCreation(vault, c.action, c.queue); }), c.expected)
        << c.name;
}

TEST(SignerChangeApproval, OnlyTheLaterOfTwoCompetingSignerChangesMayBeApproved) {
  Vault vault = vaultOf(kTronVault);
  // Created on two devices before they synced; the later transaction timestamp wins.
  Proposal first = tronSignerChange("first", 1700000000000);
  Proposal second = tronSignerChange("second", 1700000005000);
  // The queue holds copies and includes the proposal being approved, so the check must not count
  // that proposal as its own competitor.
  std::vector<Proposal> queue{first, second};

  EXPECT_EQ(refusal([&] { checkSignerChangeApproval(vault, second, queue); }), std::nullopt);
  EXPECT_EQ(refusal([&] { checkSignerChangeApproval(vault, first, queue); }),
            QueueRule::CompetingSignerChange);

  // An open transfer blocks both; a transfer itself is never checked.
  queue.push_back(tronTransfer("t"));
  EXPECT_EQ(refusal([&] { checkSignerChangeApproval(vault, second, queue); }),
            QueueRule::OpenProposalsBeforeSignerChange);
  EXPECT_EQ(refusal([&] { checkSignerChangeApproval(vault, queue.back(), queue); }), std::nullopt);

  // Once the later one executes, supersede rejects the earlier one and leaves the rest alone.
  second.state = ProposalState::Executed;
  auto after = supersede({first, second, tronTransfer("t")});
  EXPECT_EQ(after[0].state, ProposalState::Rejected);
  EXPECT_EQ(after[1].state, ProposalState::Executed);
  // The transfer at 1000 also sorts before the executed signer change at 1700000005000 but stays
  // Pending, since supersede closes rival signer changes and not transfers.
  EXPECT_EQ(after[2].state, ProposalState::Pending);
  // An executed signer change that sorts earlier supersedes nothing.
  EXPECT_EQ(supersede({tronSignerChange("late", 9),
                       tronSignerChange("done", 1, ProposalState::Executed)})[0]
                .state,
            ProposalState::Pending);
}

TEST(SignerChangeApproval, AQueueThatCannotBeAssembledRefusesKeepingTheCause) {
  Vault vault = vaultOf(kTronVault);
  Proposal change = tronSignerChange("s", 1);
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the error would be thrown by the call itself and not when the result is awaited.
  QueueProvider broken = []() -> asio::awaitable<std::vector<Proposal>> {
    throw Error("relay pull failed (502)");
    co_return std::vector<Proposal>{};
  };
  try {
    pv::test::runOnce(checkSignerChangeApprovalShared(vault, change, broken));
    FAIL() << "accepted";
  } catch (const QueueRuleError& e) {
    EXPECT_EQ(e.kind(), QueueRule::ProposalQueueUnavailable);
    // ASSERT stops the test here, because the next line dereferences the cause.
    ASSERT_TRUE(e.cause());
    EXPECT_STREQ(e.cause()->what(), "relay pull failed (502)");
  }

  QueueProvider competing = [&]() -> asio::awaitable<std::vector<Proposal>> {
    co_return std::vector<Proposal>{change, tronSignerChange("later", 2)};
  };
  // With a working provider the ordinary rule decides: change has timestamp 1 and loses to "later"
  // at 2. That refusal must come through with its own kind, not be reported as an unavailable
  // queue.
  EXPECT_EQ(refusal([&] { pv::test::runOnce(checkSignerChangeApprovalShared(vault, change, competing)); }),
            QueueRule::CompetingSignerChange);
}

}  // namespace
}  // namespace pv::domain::test
