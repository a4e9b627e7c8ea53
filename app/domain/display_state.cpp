/*
 * Works out the state to show: a proposal that is not open keeps its stored state, while an open
 * one is judged by its approval count alone, so 2 approvals against a threshold of 2 give
 * Executable.
 */
#include "app/domain/display_state.hpp"

namespace pv::domain {

ProposalState displayState(const Vault& vault, const Proposal& proposal) {
  if (!isOpen(proposal)) return proposal.state;
  return static_cast<long>(proposal.approvals.size()) >= vault.threshold ? ProposalState::Executable
                                                                         : ProposalState::Pending;
}

}  // namespace pv::domain
