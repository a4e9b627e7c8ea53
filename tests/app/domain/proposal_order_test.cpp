/*
 * Pins down the order of proposals: first by a key from the chain, then by createdAt, then by id.
 * The key is read from backendRef by the rules of the vault's family, a transaction index for
 * Squads and a timestamp for TRON, and counts only when both sides have a usable one. Safe
 * proposals go straight to createdAt. The table checks single comparisons, and the second test
 * feeds the same comparator to std::sort.
 */
#include "app/domain/proposal_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

Proposal made(const std::string& id, std::int64_t createdAt, const std::string& backendRef,
              const std::string& vault = kTronVault) {
  return proposal(id, vault, transfer(), ProposalState::Pending, backendRef, createdAt);
}

TEST(ProposalOrder, FallsBackFromChainKeyToCreatedAtToId) {
  // The weaker criteria are set against the deciding one where possible. In the Squads row index 2
  // comes before 10 although createdAt (9 against 1) and the ids say the opposite; compared as
  // text, "10" would come first.
  struct Case {
    const char* name;
    Proposal earlier;
    Proposal later;
  } cases[] = {
      // The chain's key decides even against the creation clocks of two devices.
      {"squads index", made("b", 9, R"({"transactionIndex":"2"})", kSquadsVault),
       made("a", 1, R"({"transactionIndex":"10"})", kSquadsVault)},
      {"tron timestamp", made("b", 9, tronRef(1700000000000)),
       made("a", 1, tronRef(1700000000001))},
      {"equal keys → createdAt", made("b", 1, tronRef(5)), made("a", 2, tronRef(5))},
      {"one side without key → createdAt", made("b", 1, tronRef(99)), made("a", 2, "{}")},
      {"unreadable backendRef → createdAt", made("b", 1, "not json"), made("a", 2, tronRef(1))},
      {"timestamp at 2^53 is no key", made("b", 1, tronRef(9007199254740992)),
       made("a", 2, tronRef(1))},
      {"negative timestamp is no key", made("b", 1, tronRef(-5)), made("a", 2, tronRef(1))},
      {"malformed index is no key", made("b", 1, R"({"transactionIndex":"x"})", kSquadsVault),
       made("a", 2, R"({"transactionIndex":"1"})", kSquadsVault)},
      // Each family's backendRef is read by its own rules: an index in a TRON proposal is no key.
      {"index in a tron proposal is no key", made("b", 1, R"({"transactionIndex":"9"})"),
       made("a", 2, R"({"transactionIndex":"1"})")},
      {"equal createdAt → id by character code", made("B", 1, "{}"), made("a", 1, "{}")},
      {"safe proposals → createdAt", safeAt("9"),
       [] {
         Proposal p = safeAt("3");
         // Makes nonce 3 one tick younger than nonce 9, so it must sort second: the nonce has no
         // say in this order.
         p.createdAt += 1;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    // Asked in both directions because std::sort relies on the sign flipping when the arguments
    // swap.
    EXPECT_TRUE(compareProposalOrder(c.later, c.earlier) > 0) << c.name;
    EXPECT_TRUE(compareProposalOrder(c.earlier, c.later) < 0) << c.name;
  }
  // A nonzero answer here would break the strict ordering that std::sort requires.
  Proposal same = made("x", 1, tronRef(1));
  EXPECT_TRUE(compareProposalOrder(same, same) == 0);
}

TEST(ProposalOrder, SortsTheSameWhateverTheInputOrder) {
  std::vector<Proposal> list{made("c", 3, "{}"), made("a", 3, "{}"),
                             made("z", 1, R"({"transactionIndex":"7"})"),
                             made("y", 2, R"({"transactionIndex":7})"), made("b", 1, "{}")};
  auto sorted = [](std::vector<Proposal> l) {
    std::sort(l.begin(), l.end(),
              [](const Proposal& a, const Proposal& b) { return compareProposalOrder(a, b) < 0; });
    std::vector<std::string> ids;
    for (const auto& p : l) ids.push_back(p.id);
    return ids;
  };
  auto forward = sorted(list);
  std::reverse(list.begin(), list.end());
  EXPECT_EQ(sorted(list), forward);
  // These are TRON proposals, so their transactionIndex is no key and createdAt decides: b and z
  // at 1, y at 2, a and c at 3. Ids settle both ties.
  EXPECT_EQ(forward, (std::vector<std::string>{"b", "z", "y", "a", "c"}));
}

}  // namespace
}  // namespace pv::domain::test
