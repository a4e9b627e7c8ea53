/*
 * Checks how copies of one proposal from different sources are joined. mergeProposal takes two
 * copies with the same id and adds signatures and approvals from the second; mergeProposalLists
 * joins a stored list with a synced one, and collapseDuplicateProposals joins repeats within one
 * list. For TRON the transaction bytes in the backendRef must match before anything is joined. On
 * a mismatch mergeProposal throws, while the list functions keep the copy they already hold and go
 * on.
 */
#include "app/domain/merge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

const std::string kAlice = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string kBob = "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb";
const std::string kSigA = "0x" + std::string(130, 'a');
const std::string kSigB = "0x" + std::string(130, 'b');

// The id is the same whatever rawHex is, so a test can make two copies that claim to be one
// proposal but carry different transactions. The signatures are in the backendRef; the approvals
// carry none, just a transaction reference.
Proposal tronCopy(const std::vector<std::string>& signatures,
                  const std::vector<std::string>& signers, const std::string& rawHex = "0a02") {
  Proposal p = proposal("txid", kTronVault, transfer(), ProposalState::Pending,
                        tronRef(1700000000000, rawHex, signatures));
  for (const auto& s : signers) p.approvals.push_back(approval(s, std::nullopt, "txid"));
  return p;
}

std::vector<std::string> tronSignatures(const Proposal& p) {
  auto ref = nlohmann::json::parse(p.backendRef);
  return ref["tx"]["signature"].get<std::vector<std::string>>();
}

TEST(MergeProposal, SafeFillsAMissingSignatureAndAddsMissingSigners) {
  Proposal held = safeAt("7");
  held.approvals = {approval(kAlice), approval(kBob, kSigB)};
  Proposal other = safeAt("7");
  other.state = ProposalState::Executable;  // nothing but approvals is taken from the other copy
  // Alice's address is in lower case here, so signers have to be matched without regard to letter
  // case. Bob's approval brings a different signature, and the third signer is new.
  other.approvals = {approval("0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", kSigA),
                     approval(kBob, "0x" + std::string(130, 'c')),
                     approval("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", kSigA)};
  Proposal merged = mergeProposal(held, other);
  ASSERT_EQ(merged.approvals.size(), 3u);
  EXPECT_EQ(merged.approvals[0].signer, kAlice);  // one approval of Alice, with the signature
  EXPECT_EQ(merged.approvals[0].signature, kSigA);
  EXPECT_EQ(merged.approvals[1].signature, kSigB);  // a signature held is never replaced
  EXPECT_EQ(merged.approvals[2].signer, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_EQ(merged.state, ProposalState::Pending);
}

TEST(MergeProposal, TronJoinsSignaturesAndApprovalsOfTheSameTransaction) {
  Proposal held = tronCopy({"s1"}, {"TAlice"});
  Proposal newer = tronCopy({"s1", "s2"}, {"TAlice", "TBob"});
  Proposal merged = mergeProposal(held, newer);
  EXPECT_EQ(tronSignatures(merged), (std::vector<std::string>{"s1", "s2"}));
  ASSERT_EQ(merged.approvals.size(), 2u);
  EXPECT_EQ(merged.approvals[1].signer, "TBob");
  // Everything else of the backendRef is kept in its order.
  EXPECT_EQ(merged.backendRef, tronRef(1700000000000, "0a02", {"s1", "s2"}));
  // An older copy adds nothing.
  EXPECT_EQ(mergeProposal(newer, held), newer);
}

TEST(MergeProposal, RefusesDifferentProposalsAndDifferentTransactions) {
  EXPECT_EQ(errorOf([] { mergeProposal(safeAt("1"), safeAt("2")); }),
            "Cannot merge different proposals");
  // The transaction bytes are compared exactly, letter case included.
  EXPECT_EQ(errorOf([] { mergeProposal(tronCopy({}, {}, "0a0b"), tronCopy({"s"}, {}, "0a0B")); }),
            "Imported proposal carries a different transaction (possible tampering)");
  // Squads copies are left as held.
  Proposal held = proposal("m:1", kSquadsVault, transfer());
  Proposal other = held;
  other.approvals = {approval("Signer")};
  EXPECT_EQ(mergeProposal(held, other), held);
}

// Execution wins over the synced state: state and executedTxRef stay as stored, while Bob's
// approval is still taken, which makes two.
TEST(MergeProposalLists, ExecutedStaysExecutedAndTakesTheSyncedApprovals) {
  Proposal stored = safeAt("7", transfer(), ProposalState::Executed);
  stored.executedTxRef = "0xabc";
  stored.approvals = {approval(kAlice, kSigA)};
  Proposal synced = safeAt("7");  // the relay still delivers it as pending
  synced.approvals = {approval(kAlice, kSigA), approval(kBob, kSigB)};

  auto merged = mergeProposalLists({stored}, {synced});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].state, ProposalState::Executed);
  EXPECT_EQ(merged[0].executedTxRef, std::optional<std::string>("0xabc"));
  EXPECT_EQ(merged[0].approvals.size(), 2u);
}

TEST(MergeProposalLists, SyncedCopyIsTheBaseOtherwiseAndNewOnesAreAppended) {
  Proposal stored = tronCopy({"s1"}, {"TAlice"});
  Proposal synced = tronCopy({"s1", "s2"}, {"TAlice", "TBob"});
  // mergeProposal leaves the state of the held copy alone, but the list merge takes the synced
  // state when the stored copy is not executed.
  synced.state = ProposalState::Executable;
  Proposal fresh = safeAt("9");
  // Stored order comes first: fresh leads the synced list but ends up last. The stored proposal at
  // nonce 8 is kept although the synced list lacks it.
  auto merged = mergeProposalLists({stored, safeAt("8")}, {fresh, synced});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].state, ProposalState::Executable);
  EXPECT_EQ(tronSignatures(merged[0]), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(merged[1].id, safeAt("8").id);
  EXPECT_EQ(merged[2].id, fresh.id);

  // A tampered copy never replaces the stored one.
  Proposal tampered = tronCopy({"s1", "evil"}, {"TAlice"}, "ffff");
  // The id matches but the raw bytes differ, so the whole copy is dropped, its extra signature
  // included, and nothing is thrown.
  EXPECT_EQ(mergeProposalLists({stored}, {tampered}), std::vector<Proposal>{stored});
}

TEST(CollapseDuplicateProposals, KeepsTheFirstCopyWithLaterOnesMergedIn) {
  Proposal first = safeAt("7");
  first.approvals = {approval(kAlice)};
  Proposal second = safeAt("7");
  second.approvals = {approval(kAlice, kSigA)};
  Proposal tronFirst = tronCopy({"s1"}, {});
  Proposal tronTampered = tronCopy({"s2"}, {}, "ffff");
  // Five entries become three. The second Safe copy is merged into place 0; tronTampered has the
  // id of tronFirst but other bytes, so it is dropped and not listed as a proposal of its own.
  auto out = collapseDuplicateProposals({first, tronFirst, second, tronTampered, safeAt("8")});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].approvals.at(0).signature, kSigA);
  EXPECT_EQ(out[1], tronFirst);
  EXPECT_EQ(out[2].id, safeAt("8").id);
}

}  // namespace
}  // namespace pv::domain::test
