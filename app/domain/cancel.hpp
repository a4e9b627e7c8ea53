#pragma once
// Cancelling a queued Safe proposal: a zero-value call from the Safe to itself at the same
// nonce. It needs the normal approvals, and until it executes the cancelled proposal can still
// execute; whichever runs first uses the nonce up.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/shared_queue.hpp"
#include "app/domain/unbounded_int.hpp"
#include "app/domain/vault.hpp"

namespace pv::domain {

struct CancelOffer {
  Proposal proposal;     // the cancel proposal to open for review
  bool created = false;  // true when it is new and still has to be added to the list
};

// Reuses an open cancel for the same nonce found in the shared queue, else builds one through
// the adapter (whose nonce rule may refuse). `target` must be an open Safe proposal that is not
// itself a cancel.
asio::awaitable<CancelOffer> offerCancel(Vault vault, Proposal target, ChainAdapter& adapter,
                                         QueueProvider queue);

std::optional<Proposal> findOpenCancel(const std::vector<Proposal>& proposals,
                                       const std::string& vaultId, const UnboundedInt& nonce);

// History's "Cancelled": a rejected Safe proposal, not itself a cancel, whose nonce an executed
// cancel of the same vault used up.
bool isCancelledByNonce(const Proposal& proposal, const std::vector<Proposal>& proposals);

}  // namespace pv::domain
