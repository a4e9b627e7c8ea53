#pragma once
// The proposal sync of an open vault page (every 30 s, on "Sync now", and whenever the open
// proposals or their approval counts change), and the relay pull behind the shared proposal
// queue. The screens own the timers; these are the passes they run.

#include <asio/awaitable.hpp>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/shared_queue.hpp"
#include "app/domain/vault.hpp"
#include "app/exchange/proposal_document.hpp"

namespace pv::exchange {
class RelayClient;
}

namespace pv::app {

// One pass: pull the vault's mailbox (a failed pull counts as empty), fold the pulled copies
// into the open local proposals, sync every open and every new proposal with the adapter at
// once, push the former open ones still open back to the relay without waiting, and fold the
// result into the stored list. Does nothing (false) when the vault has no open proposal and the
// relay is off, or when a pulled copy does not merge with the open one it names.
asio::awaitable<bool> syncVaultProposals(domain::Vault vault, domain::LocalProposals local,
                                         domain::ChainAdapter& adapter,
                                         exchange::RelayClient& relay,
                                         exchange::FindLocalToken findLocalToken);

// The shared queue's pull: strict, so a Squads proposal whose chain state cannot be read makes
// the queue unavailable instead of silently missing. Empty while the relay is off.
domain::RelayPull sharedQueuePull(exchange::RelayClient& relay,
                                  exchange::FindLocalToken findLocalToken);

}  // namespace pv::app
