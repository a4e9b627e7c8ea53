#pragma once
// Which nonce a new Safe proposal takes. Signer changes queue behind every pending proposal,
// and nothing new is created behind a queued signer change except to fill a gap below it.

#include <string>
#include <vector>

#include "app/domain/proposal.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

// `onChainNonce` is the Safe's nonce from a cross-checked read; `queue` the shared proposal
// queue (proposals of other vaults are ignored). Refuses with QueueRuleError, or with
// "That nonce has already been used" for a cancel below the on-chain nonce.
UnboundedInt chooseSafeNonce(const std::string& vaultId, const UnboundedInt& onChainNonce,
                             const std::vector<Proposal>& queue, const Action& action);

}  // namespace pv::domain
