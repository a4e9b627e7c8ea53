/*
 * Works out a proposal's queue position in one pass over the list, comparing its Safe nonce with
 * those of the vault's other open proposals.
 */
#include "app/domain/queue_info.hpp"

#include <optional>

#include "app/domain/family_rules.hpp"
#include "base/error.hpp"

namespace pv::domain {

QueueInfo queueInfo(const Proposal& proposal, const std::vector<Proposal>& proposals) {
  auto n = safeNonceOf(proposal);
  if (!n) throw Error("Proposal " + proposal.id.substr(0, 80) + " carries no Safe nonce");
  QueueInfo info;
  info.nonce = n->decimal();
  std::optional<UnboundedInt> waitingFor;
  bool laterExists = false;
  for (const auto& other : proposals) {
    if (other.id == proposal.id || other.vaultId != proposal.vaultId || !isOpen(other)) continue;
    auto o = safeNonceOf(other);
    if (!o) continue;
    // Keeps the lowest open nonce below this one: for nonce 5 among 3, 4 and 6, waitingFor ends as
    // 3.
    if (*o < *n && (!waitingFor || *o < *waitingFor)) waitingFor = *o;
    if (*o == *n) info.conflict = true;
    if (*o > *n) laterExists = true;
  }
  if (waitingFor) info.waitingFor = waitingFor->decimal();
  // One approval, or one open proposal with a higher nonce, is enough to rule out discarding.
  info.discardable = proposal.approvals.empty() && !laterExists;
  return info;
}

}  // namespace pv::domain
