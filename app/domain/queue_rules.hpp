#pragma once
// The rules that keep a TRON or Squads vault's queue executable on every cosigner's machine:
// nothing is created behind a signer change, a signer change waits for an empty queue, and
// of two competing signer changes only the later one in proposal order may be approved.
// Refusals are QueueRuleErrors.

#include <vector>

#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::domain {

// Called at the start of the TRON and Squads buildProposal, over the shared proposal queue.
void checkProposalCreation(const Vault& vault, const Action& action,
                           const std::vector<Proposal>& queue);

// Before approving or executing a signer change (TRON and Squads), over the assembled shared
// queue. Does nothing for any other action.
void checkSignerChangeApproval(const Vault& vault, const Proposal& proposal,
                               const std::vector<Proposal>& queue);

}  // namespace pv::domain
