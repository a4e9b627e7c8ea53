/*
 * Checks how chooseSafeNonce picks the nonce for a new Safe proposal from the on-chain nonce, the
 * local queue and the kind of action. Transfers take the lowest free nonce, signer changes must
 * come after the last one held, and a cancel reuses the nonce it names. A choice that would land
 * behind a queued signer change is refused.
 */
#include "app/domain/safe_nonce.hpp"

#include <gtest/gtest.h>

#include "app/domain/queue_rule_error.hpp"
#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

// Folds success and refusal into one string, so a table row needs a single expected column.
struct Outcome {
  std::string nonce;  // chosen nonce, or the refusal's message
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << o.nonce; }
};

Outcome choose(std::uint64_t onChain, const std::vector<Proposal>& queue, const Action& action) {
  try {
    return {chooseSafeNonce(kSafeVault, onChain, queue, action).decimal()};
  } catch (const std::exception& e) {
    return {e.what()};
  }
}

// Taken from the error class so that these rows test which rule applies, not its wording.
const std::string kSignerChangeQueued =
    std::string(QueueRuleError::messageOf(QueueRule::SignerChangeQueued));
const std::string kGap = std::string(QueueRuleError::messageOf(QueueRule::QueueGap));

TEST(SafeNonce, FillsGapsAndKeepsSignerChangesLast) {
  std::vector<Proposal> q5_6_8{safeAt("5"), safeAt("6"), safeAt("8")};
  std::vector<Proposal> q5_6_7_8{safeAt("5"), safeAt("6"), safeAt("7"), safeAt("8")};
  std::vector<Proposal> changeAt6{safeAt("6", signerChange())};
  std::vector<Proposal> changeAt6filled{safeAt("5"), safeAt("6", signerChange())};
  // With on-chain nonce 5 and 5, 6, 8 held, a transfer gets 7, while a signer change is refused
  // because 7 is still empty; once 7 is held it gets 9. With a signer change at 6, nonce 5 can be
  // filled, but the next free one, 7, lies behind it and is refused.
  struct Case {
    const char* name;
    std::uint64_t onChain;
    std::vector<Proposal> queue;
    Action action;
    std::string expected;
  } cases[] = {
      {"empty queue takes the on-chain nonce", 5, {}, transfer(), "5"},
      {"a transfer fills the gap", 5, q5_6_8, transfer(), "7"},
      {"a signer change refuses a gap", 5, q5_6_8, signerChange(), kGap},
      {"a signer change goes after the last", 5, q5_6_7_8, signerChange(), "9"},
      {"a transfer fills below a queued signer change", 5, changeAt6, transfer(), "5"},
      {"nothing behind a queued signer change", 5, changeAt6filled, transfer(),
       kSignerChangeQueued},
      {"nor another signer change", 5, changeAt6filled, signerChange(), kSignerChangeQueued},
      {"proposals below the on-chain nonce are history", 9, q5_6_8, signerChange(), "9"},
      {"rejected and executed still hold their nonce",
       5,
       {safeAt("5", transfer(), ProposalState::Rejected),
        safeAt("6", transfer(), ProposalState::Executed)},
       transfer(),
       "7"},
      {"a cancel takes its own nonce", 5, q5_6_8, cancelAt("6"), "6"},
      {"a cancel below the on-chain nonce", 5, q5_6_8, cancelAt("4"),
       "That nonce has already been used"},
      {"a cancel behind a queued signer change", 5, changeAt6, cancelAt("7"), kSignerChangeQueued},
      {"a cancel below a queued signer change", 5, changeAt6, cancelAt("5"), "5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose(c.onChain, c.queue, c.action), Outcome{c.expected}) << c.name;
}

TEST(SafeNonce, IgnoresOtherVaultsAndUnreadableReferences) {
  Proposal elsewhere = safeAt("5");
  elsewhere.vaultId = "evm:137:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  Proposal unreadable = safeAt("6");
  unreadable.backendRef = "{";
  // Counting the proposal of the other vault would make 5 taken and give 6. The unreadable
  // backendRef holds no nonce and must not make the choice throw.
  EXPECT_EQ(choose(5, {elsewhere, unreadable}, transfer()), Outcome{"5"});
  // Counting up carries across digits.
  EXPECT_EQ(choose(99, {safeAt("99")}, transfer()), Outcome{"100"});
}

}  // namespace
}  // namespace pv::domain::test
