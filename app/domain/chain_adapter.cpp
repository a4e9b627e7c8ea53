/*
 * Supplies the fallbacks for operations a family may leave out, each failing with the operation's
 * and family's names, and the table that finds a family's adapter.
 */
#include "app/domain/chain_adapter.hpp"

#include "base/error.hpp"

namespace pv::domain {
namespace {

[[noreturn]] void unsupported(ChainFamily family, std::string_view operation) {
  throw Error(std::string(operation) + " is not supported on " + std::string(familyName(family)) +
              " vaults");
}

}  // namespace

asio::awaitable<SigningRequest> ChainAdapter::prepareRejection(Vault, Proposal, std::string) {
  unsupported(family(), "prepareRejection");
  // Not reached, but co_return makes this a coroutine, so the error surfaces when the result is
  // awaited, not at the call.
  co_return SigningRequest{};
}

asio::awaitable<std::string> ChainAdapter::reject(Vault, Proposal, SignedResult) {
  unsupported(family(), "reject");
  co_return std::string{};
}

asio::awaitable<void> ChainAdapter::verifyOnChain(Vault, Proposal) {
  unsupported(family(), "verifyOnChain");
  co_return;
}

void ChainAdapters::install(std::shared_ptr<ChainAdapter> adapter) {
  // Read first, because adapter is null once moved from.
  const auto family = adapter->family();
  adapters_[family] = std::move(adapter);
}

ChainAdapter& ChainAdapters::adapterFor(ChainFamily family) const {
  auto it = adapters_.find(family);
  if (it == adapters_.end())
    throw Error("no chain adapter for \"" + std::string(familyName(family)) + "\"");
  // The reference does not share ownership and may dangle once install replaces this adapter.
  return *it->second;
}

ChainAdapter& ChainAdapters::adapterFor(std::string_view family) const {
  return adapterFor(chainFamily(family));
}

}  // namespace pv::domain
