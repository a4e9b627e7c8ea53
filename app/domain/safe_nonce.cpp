/*
 * Chooses a nonce by collecting the vault's queued nonces that the chain has not passed, then
 * branching on the action. A cancel keeps the nonce it names, while any other action takes the
 * lowest free one. Both branches then check for signer changes queued below the result.
 */
#include "app/domain/safe_nonce.hpp"

#include <set>

#include "app/domain/family_rules.hpp"
#include "app/domain/queue_rule_error.hpp"
#include "base/error.hpp"

namespace pv::domain {
namespace {

struct Queued {
  UnboundedInt nonce;
  bool signerChange;
};

// A non-negative integer one larger; only ever applied to canonical digit strings.
UnboundedInt successor(const UnboundedInt& n) {
  // Trailing nines turn to zeros and the digit before them goes up: "199" becomes "200". When all
  // are nines a leading 1 is added, so "99" becomes "100".
  std::string digits = n.decimal();
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[i - 1];
  return UnboundedInt::fromDecimal(digits);
}

}  // namespace

UnboundedInt chooseSafeNonce(const std::string& vaultId, const UnboundedInt& onChainNonce,
                             const std::vector<Proposal>& queue, const Action& action) {
  if (onChainNonce.isNegative()) throw Error("Invalid on-chain nonce " + onChainNonce.decimal());
  // Every proposal of this vault still ahead of the chain, whatever its state.
  std::vector<Queued> q;
  std::set<UnboundedInt> held;
  for (const auto& p : queue) {
    if (p.vaultId != vaultId) continue;
    auto nonce = safeNonceOf(p);
    if (!nonce || *nonce < onChainNonce) continue;
    q.push_back({*nonce, isSignerChange(p.action)});
    held.insert(*nonce);
  }
  // Strictly below, so a cancel may take the same nonce as the signer change it cancels.
  auto signerChangeBelow = [&](const UnboundedInt& n) {
    for (const auto& e : q)
      if (e.signerChange && e.nonce < n) return true;
    return false;
  };

  if (const auto* cancel = std::get_if<CancelAction>(&action)) {
    auto n = UnboundedInt::tryFromDecimal(cancel->nonce);
    if (!n || n->isNegative()) throw Error("Invalid nonce \"" + cancel->nonce.substr(0, 80) + "\"");
    if (*n < onChainNonce) throw Error("That nonce has already been used");
    if (signerChangeBelow(*n)) throw QueueRuleError(QueueRule::SignerChangeQueued);
    return *n;
  }

  // With on-chain nonce 5 and 5, 6 and 8 held, this stops at 7. A transfer may fill that gap, but
  // a signer change is refused because 8 is still queued above it.
  UnboundedInt n = onChainNonce;
  while (held.count(n)) n = successor(n);
  if (signerChangeBelow(n)) throw QueueRuleError(QueueRule::SignerChangeQueued);
  if (isSignerChange(action) && !held.empty() && *held.rbegin() > n)
    throw QueueRuleError(QueueRule::QueueGap);
  return n;
}

}  // namespace pv::domain
