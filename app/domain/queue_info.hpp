#pragma once
// Where a Safe proposal stands among the vault's open proposals: what it waits for, whether
// another holds its nonce, and whether it may be discarded locally.

#include <vector>

#include "app/domain/adapter_records.hpp"
#include "app/domain/proposal.hpp"

namespace pv::domain {

// `proposals` may be the whole list; only the open ones of the same vault count. Throws
// pv::Error when `proposal` carries no Safe nonce.
QueueInfo queueInfo(const Proposal& proposal, const std::vector<Proposal>& proposals);

}  // namespace pv::domain
