/*
 * Exercises the helpers that edit the app's proposal and vault lists: adding, replacing,
 * importing, discarding and removing. They hand back a resulting list instead of changing the
 * caller's, so a test can apply several to the same input. Entries are matched by id, and
 * replacing a proposal also runs the supersede rule over its neighbours.
 */
#include "app/domain/proposal_list.hpp"

#include <gtest/gtest.h>

#include "app/domain/vault_list.hpp"
#include "base/keyed_error.hpp"
#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

TEST(ProposalList, AddPutsNewProposalsFirstAndRefusesADuplicateId) {
  auto list = addProposal({safeAt("5")}, safeAt("6"));
  EXPECT_EQ(list.at(0).id, safeAt("6").id);
  try {
    // Two safeAt calls with the same nonce yield the same id, which is what makes this a
    // duplicate.
    addProposal(list, safeAt("5"));
    FAIL() << "duplicate accepted";
  } catch (const KeyedError& e) {
    EXPECT_EQ(e.key(), "duplicateProposal");
    EXPECT_STREQ(e.what(),
                 "An identical proposal is already waiting for approval. Approve that one, or "
                 "change the amount or recipient.");
  }
}

TEST(ProposalList, ReplaceAppliesSupersede) {
  Proposal earlier = proposal("a", kTronVault, signerChange(), ProposalState::Pending, tronRef(1));
  Proposal later = proposal("b", kTronVault, signerChange(), ProposalState::Pending, tronRef(2));
  // Both are signer changes, with TRON timestamps 1 and 2. Marking the later one Executed must
  // turn the earlier one Rejected, although the caller passes in only the later.
  auto list = replaceProposal({earlier, later}, [&] {
    Proposal p = later;
    p.state = ProposalState::Executed;
    return p;
  }());
  EXPECT_EQ(list[0].state, ProposalState::Rejected);
  EXPECT_EQ(list[1].state, ProposalState::Executed);
  // An imported proposal not yet held goes first.
  EXPECT_EQ(putProposal(list, safeAt("1")).at(0).id, safeAt("1").id);
}

TEST(ProposalList, RemovingAVaultTakesItsProposalsAndDiscardIsLocal) {
  std::vector<Proposal> list{safeAt("5"), proposal("t", kTronVault, transfer()), safeAt("6")};
  EXPECT_EQ(openProposalCount(list, kSafeVault), 2u);
  auto left = removeVaultProposals(list, kSafeVault);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "t");
  // Works from the untouched three-entry list, not from left, so 3 - 1 = 2.
  EXPECT_EQ(discardProposal(list, safeAt("5").id).size(), 2u);

  auto vaults = addVault({vaultOf(kSafeVault)}, vaultOf(kTronVault));
  EXPECT_EQ(addVault(vaults, vaultOf(kSafeVault, 3)), vaults);  // an existing id is not added
  EXPECT_EQ(removeVault(vaults, kSafeVault).size(), 1u);
}

}  // namespace
}  // namespace pv::domain::test
