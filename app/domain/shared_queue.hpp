#pragma once
// The shared proposal queue of a vault: this device's proposals joined with what cosigners
// posted to the relay, so that buildProposal and the signer-change check see the queue every
// cosigner sees.

#include <asio/awaitable.hpp>
#include <functional>
#include <vector>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::domain {

// The relay's pull of a vault's proposals with strict verification. An empty function means no
// relay is configured.
using RelayPull = std::function<asio::awaitable<std::vector<Proposal>>(Vault)>;

// The shell's proposal list: read gives the latest whole list, replace stores (and saves) one.
struct LocalProposals {
  std::function<std::vector<Proposal>()> read;
  std::function<void(std::vector<Proposal>)> replace;
};

// Whatever assembles a vault's shared queue for a caller that only needs the result.
using QueueProvider = std::function<asio::awaitable<std::vector<Proposal>>()>;

// Without a relay the queue is the local proposals of the vault. A failed pull falls back to
// them on a Safe (its on-chain nonce protects it) and fails with the ProposalQueueUnavailable
// QueueRuleError, keeping the pull's error as the cause, on TRON and Squads. Pulled proposals
// the device did not know are synced (TRON and Squads) and appended to the local list.
asio::awaitable<std::vector<Proposal>> sharedProposalQueue(Vault vault, ChainAdapter& adapter,
                                                           LocalProposals local, RelayPull pull);

// checkSignerChangeApproval over a queue the provider assembles; a queue that cannot be
// assembled refuses with ProposalQueueUnavailable.
asio::awaitable<void> checkSignerChangeApprovalShared(Vault vault, Proposal proposal,
                                                      QueueProvider queue);

}  // namespace pv::domain
