/*
 * Checks a vault's open proposals before a new one is created or a signer change is approved. Both
 * checks return silently when the step is allowed and throw otherwise; neither alters the queue.
 */
#include "app/domain/queue_rules.hpp"

#include "app/domain/proposal_order.hpp"
#include "app/domain/queue_rule_error.hpp"

namespace pv::domain {

void checkProposalCreation(const Vault& vault, const Action& action,
                           const std::vector<Proposal>& queue) {
  bool anyOpen = false;
  for (const auto& p : queue) {
    if (p.vaultId != vault.id || !isOpen(p)) continue;
    // Thrown for any new action, so a queued signer change takes precedence over the refusal
    // below, even when other open proposals come before it.
    if (isSignerChange(p.action)) throw QueueRuleError(QueueRule::SignerChangeQueued);
    anyOpen = true;
  }
  if (isSignerChange(action) && anyOpen)
    throw QueueRuleError(QueueRule::OpenProposalsBeforeSignerChange);
}

void checkSignerChangeApproval(const Vault& vault, const Proposal& proposal,
                               const std::vector<Proposal>& queue) {
  if (!isSignerChange(proposal.action)) return;
  std::vector<const Proposal*> others;
  // The proposal's own copy in the queue is skipped by id, so it does not compete with itself.
  for (const auto& p : queue) {
    if (p.vaultId != vault.id || !isOpen(p) || p.id == proposal.id) continue;
    if (!isSignerChange(p.action)) throw QueueRuleError(QueueRule::OpenProposalsBeforeSignerChange);
    others.push_back(&p);
  }
  const Proposal* winner = &proposal;
  for (const Proposal* other : others)
    if (sortsLater(*other, *winner)) winner = other;
  // Compares addresses: winner still points at the argument only if no competitor sorted later.
  if (winner != &proposal) throw QueueRuleError(QueueRule::CompetingSignerChange);
}

}  // namespace pv::domain
