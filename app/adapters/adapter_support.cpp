/*
 * Gives the chain adapters their clock reading, their pause between polls and their starting
 * proposal. The functions share no state.
 */
#include "app/adapters/adapter_support.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace pv::adapters {

std::int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  // The timer lives in the coroutine frame, so it survives until the wait ends; destroying it
  // earlier would cancel the wait.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

domain::Proposal newProposal(std::string id, const domain::Vault& vault, domain::Action action,
                             std::int64_t createdAt, std::string backendRef) {
  domain::Proposal proposal;
  proposal.id = std::move(id);
  proposal.vaultId = vault.id;
  proposal.action = std::move(action);
  // Approvals and creator keep their defaults for the caller to fill.
  proposal.state = domain::ProposalState::Pending;
  proposal.createdAt = createdAt;
  proposal.backendRef = std::move(backendRef);
  return proposal;
}

}  // namespace pv::adapters
