#pragma once
// The state screens show: a proposal counts as executable as soon as its approvals reach the
// vault's threshold, before any sync says so.

#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::domain {

ProposalState displayState(const Vault& vault, const Proposal& proposal);

}  // namespace pv::domain
