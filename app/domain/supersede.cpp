/*
 * Rejects open signer changes that sort before an executed one of the same vault, by first
 * indexing the executed ones and then comparing each candidate with them.
 */
#include "app/domain/supersede.hpp"

#include <optional>

#include "app/domain/family_rules.hpp"
#include "app/domain/proposal_order.hpp"

namespace pv::domain {

std::vector<Proposal> supersede(std::vector<Proposal> proposals) {
  // Runs parallel to proposals by index, so the vector must not be reordered or resized below.
  std::vector<std::optional<UnboundedInt>> keys;
  keys.reserve(proposals.size());
  for (const auto& p : proposals) keys.push_back(chainOrderKeyOf(p));

  std::vector<std::size_t> executed;
  for (std::size_t i = 0; i < proposals.size(); ++i)
    if (proposals[i].state == ProposalState::Executed && isSignerChange(proposals[i].action))
      executed.push_back(i);
  if (executed.empty()) return proposals;

  for (std::size_t i = 0; i < proposals.size(); ++i) {
    Proposal& p = proposals[i];
    if (!isOpen(p) || !isSignerChange(p.action)) continue;
    for (std::size_t e : executed) {
      const Proposal& done = proposals[e];
      // An executed change at position 7 rejects an open one at 5 but leaves one at 9.
      if (done.vaultId == p.vaultId && compareProposalOrder(done, keys[e], p, keys[i]) > 0) {
        p.state = ProposalState::Rejected;
        break;
      }
    }
  }
  return proposals;
}

}  // namespace pv::domain
