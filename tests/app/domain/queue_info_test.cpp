/*
 * Checks two read-only views of a proposal. queueInfo places a Safe proposal among the others of
 * its vault by nonce, and displayState derives the state to show from the approvals and the
 * vault's threshold. Neither view takes the stored list or state at face value: closed and foreign
 * proposals are left out, and a stored Executable is worked out afresh.
 */
#include "app/domain/queue_info.hpp"

#include <gtest/gtest.h>

#include "app/domain/display_state.hpp"
#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

Proposal withId(Proposal p, const std::string& id) {
  p.id = id;
  return p;
}

TEST(QueueInfo, NamesWhatAProposalWaitsForAndWhetherItMayBeDiscarded) {
  Proposal p7 = safeAt("7");
  Proposal signed7 = p7;
  signed7.approvals = {approval("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359")};
  Proposal other7 = withId(safeAt("7"), "other-7");
  Proposal closed3 = safeAt("3", transfer(), ProposalState::Rejected);
  Proposal elsewhere9 = safeAt("9");
  elsewhere9.vaultId = "evm:56:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  // The expected values read nonce, waitingFor, conflict, discardable. In the first row 7 waits
  // for 5, not 6, and conflicts with other7, yet stays discardable; in the second, the open
  // proposal at 8 is what forbids discarding.
  struct Case {
    const char* name;
    Proposal proposal;
    std::vector<Proposal> list;
    QueueInfo expected;
  } cases[] = {
      {"waits for the lowest below, conflicts at 7",
       p7,
       {safeAt("5"), safeAt("6"), p7, other7},
       {"7", "5", true, true}},
      {"a later open proposal keeps it",
       p7,
       {safeAt("6"), p7, safeAt("8")},
       {"7", "6", false, false}},
      {"approvals keep it", signed7, {signed7}, {"7", std::nullopt, false, false}},
      {"alone", p7, {p7}, {"7", std::nullopt, false, true}},
      {"closed and foreign proposals do not count",
       p7,
       {closed3, elsewhere9, p7},
       {"7", std::nullopt, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(queueInfo(c.proposal, c.list), c.expected) << c.name;
  // A TRON proposal has no Safe nonce to report, so the call throws instead of returning an empty
  // result.
  EXPECT_THROW(queueInfo(proposal("t", kTronVault, transfer()), {}), Error);
}

TEST(DisplayState, OpenProposalsShowExecutableOnceApprovalsReachTheThreshold) {
  Vault vault = vaultOf(kSafeVault, 2);
  Proposal p = safeAt("1");
  p.approvals = {approval("0xa"), approval("0xb")};
  EXPECT_EQ(displayState(vault, p), ProposalState::Executable);
  p.approvals.pop_back();
  EXPECT_EQ(displayState(vault, p), ProposalState::Pending);
  p.state = ProposalState::Executable;  // the stored state is not what screens show
  EXPECT_EQ(displayState(vault, p), ProposalState::Pending);
  p.state = ProposalState::Rejected;
  // Back at two approvals, which meets the threshold of 2, yet a closed state must win over the
  // count.
  p.approvals.push_back(approval("0xb"));
  EXPECT_EQ(displayState(vault, p), ProposalState::Rejected);
}

}  // namespace
}  // namespace pv::domain::test
