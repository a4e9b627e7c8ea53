#pragma once
// What every chain adapter needs alike: the wall clock its records carry, a pause between polls
// of the chain, and a freshly built proposal.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::adapters {

// Milliseconds since the epoch.
std::int64_t systemNowMs();

// Waits on the current executor without holding it.
asio::awaitable<void> sleepFor(std::chrono::milliseconds duration);

// A proposal as buildProposal returns it: pending, no approvals, createdBy empty.
domain::Proposal newProposal(std::string id, const domain::Vault& vault, domain::Action action,
                             std::int64_t createdAt, std::string backendRef);

}  // namespace pv::adapters
