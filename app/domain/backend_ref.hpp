#pragma once
// The few facts of an adapter's backendRef that the queue rules read. Unreadable JSON or a
// missing member reads as absent; nothing here throws.

#include <optional>

#include "app/domain/proposal.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

// Safe: the SafeTx nonce ("nonce", decimal text).
std::optional<UnboundedInt> safeNonceOf(const Proposal& proposal);

// The chain's own ordering of a proposal: Squads' transactionIndex, else a TRON transaction's
// raw_data.timestamp when it is a non-negative integer below 2^53. Safe proposals have none.
std::optional<UnboundedInt> chainOrderKeyOf(const Proposal& proposal);

}  // namespace pv::domain
