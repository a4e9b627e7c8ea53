/*
 * Checks how a queued Safe proposal gets cancelled. offerCancel reads the queue from the provider
 * and either returns an open cancel at the target's nonce or has the adapter build one. A cancel
 * shares its target's nonce, so nonce and state decide each case. isCancelledByNonce then tells
 * from a list whether a rejected proposal lost its nonce to an executed cancel.
 */
#include "app/domain/cancel.hpp"

#include <gtest/gtest.h>

#include "domain_fixtures.hpp"
#include "tests/support/app_loop.hpp"
#include "scripted_adapter.hpp"

namespace pv::domain::test {
namespace {

// The coroutine reads the captured list out of the lambda object, so the provider must outlive
// each awaitable it hands out.
QueueProvider queueOf(std::vector<Proposal> queue) {
  return [queue]() -> asio::awaitable<std::vector<Proposal>> { co_return queue; };
}

TEST(OfferCancel, ReusesAnOpenCancelForTheSameNonce) {
  ScriptedAdapter adapter("evm");
  Proposal target = safeAt("7");
  Proposal existing = safeAt("7", cancelAt("7"));
  auto offer = pv::test::runOnce(offerCancel(vaultOf(kSafeVault), target, adapter,
                               queueOf({safeAt("8", cancelAt("8")), target, existing})));
  EXPECT_FALSE(offer.created);
  EXPECT_EQ(offer.proposal, existing);
  EXPECT_TRUE(adapter.calls.empty());
}

TEST(OfferCancel, BuildsOneAtTheTargetsNonceAgainstTheSharedQueue) {
  ScriptedAdapter adapter("evm");
  std::size_t queueSeen = 0;
  adapter.onBuildProposal = [&](Vault, Action action,
                                std::vector<Proposal> queue) -> asio::awaitable<Proposal> {
    queueSeen = queue.size();
    co_return safeAt(std::get<CancelAction>(action).nonce, action);
  };
  Proposal target = safeAt("7");
  // A closed cancel at 7 does not count.
  auto offer =
      pv::test::runOnce(offerCancel(vaultOf(kSafeVault), target, adapter,
                      queueOf({target, safeAt("7", cancelAt("7"), ProposalState::Rejected)})));
  EXPECT_TRUE(offer.created);
  EXPECT_EQ(std::get<CancelAction>(offer.proposal.action).nonce, "7");
  // The adapter gets the queue as delivered, with the rejected cancel still in it.
  EXPECT_EQ(queueSeen, 2u);

  // A proposal that is itself a cancel cannot be the target.
  EXPECT_THROW(
      pv::test::runOnce(offerCancel(vaultOf(kSafeVault), safeAt("7", cancelAt("7")), adapter, queueOf({}))),
      Error);
}

TEST(CancelledLabel, NeedsAnExecutedCancelAtTheSameNonce) {
  Proposal cancelled = safeAt("7", transfer(), ProposalState::Rejected);
  Proposal executedCancel = safeAt("7", cancelAt("7"), ProposalState::Executed);
  Proposal executedOther = safeAt("7", signerChange(), ProposalState::Executed);
  EXPECT_TRUE(isCancelledByNonce(cancelled, {cancelled, executedCancel}));
  EXPECT_FALSE(isCancelledByNonce(cancelled, {cancelled, executedOther}));
  EXPECT_FALSE(
      isCancelledByNonce(cancelled, {safeAt("8", cancelAt("8"), ProposalState::Executed)}));
  // A rejected cancel does not get the label, even beside an executed cancel at its nonce.
  EXPECT_FALSE(
      isCancelledByNonce(safeAt("7", cancelAt("7"), ProposalState::Rejected), {executedCancel}));
}

}  // namespace
}  // namespace pv::domain::test
