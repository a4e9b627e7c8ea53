/*
 * Stands in for a chain in tests of code that talks to a ChainAdapter. Importing a vault, building
 * a proposal and syncing one go to handlers that the test assigns, and each of these calls is
 * noted in calls first; the remaining chain operations throw an Error naming the operation. The
 * operations are coroutines, so both the note and the error happen when the result is awaited, not
 * at the call.
 */
#pragma once
// A ChainAdapter whose answers a test scripts operation by operation. Unscripted operations
// fail loudly, and every call is recorded so a test can see what the code under test asked.

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/chain_adapter.hpp"
#include "base/error.hpp"

namespace pv::domain::test {

class ScriptedAdapter : public ChainAdapter {
 public:
  explicit ScriptedAdapter(std::string_view family) : family_(chainFamily(family)) {}

  // Set a handler before the operation is awaited, and leave it in place until the answer arrives:
  // a lambda that is a coroutine reads its captures from the closure stored here.
  std::function<asio::awaitable<Vault>(std::string networkId, std::string address)> onImportVault;
  std::function<asio::awaitable<Proposal>(Vault, Action, std::vector<Proposal>)> onBuildProposal;
  std::function<asio::awaitable<Proposal>(Vault, Proposal)> onSyncProposal;

  std::vector<std::string> calls;

  ChainFamily family() const override { return family_; }

  asio::awaitable<SigningRequest> prepareVaultCreation(std::string, std::vector<SignerAddress>, int,
                                                       std::string) override {
    co_return unscripted<SigningRequest>("prepareVaultCreation");
  }
  asio::awaitable<std::string> createVault(std::string, SignedResult) override {
    co_return unscripted<std::string>("createVault");
  }
  asio::awaitable<Vault> importVault(std::string networkId, std::string address) override {
    // Noted before the arguments are moved into the handler, and before the check for one, so an
    // unscripted call still shows up in calls.
    calls.push_back("importVault " + networkId + " " + address);
    if (!onImportVault) co_return unscripted<Vault>("importVault");
    auto answer = onImportVault(std::move(networkId), std::move(address));
    // An asio awaitable can be moved but not copied, hence the std::move.
    co_return co_await std::move(answer);
  }
  asio::awaitable<UnboundedInt> balanceOf(Vault, Token) override {
    co_return unscripted<UnboundedInt>("balanceOf");
  }
  asio::awaitable<Token> readTokenMetadata(std::string, std::string) override {
    co_return unscripted<Token>("readTokenMetadata");
  }
  asio::awaitable<Proposal> buildProposal(Vault vault, Action action,
                                          std::vector<Proposal> queue) override {
    // Only the action's kind is noted, so a test that cares about the vault or the queue must look
    // at them in its handler.
    calls.push_back("buildProposal " + std::string(actionKind(action)));
    if (!onBuildProposal) co_return unscripted<Proposal>("buildProposal");
    auto answer = onBuildProposal(std::move(vault), std::move(action), std::move(queue));
    co_return co_await std::move(answer);
  }
  asio::awaitable<SimulationResult> simulate(Vault, Proposal) override {
    co_return unscripted<SimulationResult>("simulate");
  }
  asio::awaitable<SigningRequest> prepareApproval(Vault, Proposal, std::string) override {
    co_return unscripted<SigningRequest>("prepareApproval");
  }
  // Takes the proposal by reference, unlike its neighbours. A coroutine keeps just the reference,
  // so the caller's proposal must outlive the await.
  asio::awaitable<std::string> approve(Vault, Proposal&, SignedResult) override {
    co_return unscripted<std::string>("approve");
  }
  asio::awaitable<SigningRequest> prepareExecution(Vault, Proposal, std::string) override {
    co_return unscripted<SigningRequest>("prepareExecution");
  }
  asio::awaitable<std::string> execute(Vault, Proposal, SignedResult) override {
    co_return unscripted<std::string>("execute");
  }
  asio::awaitable<ExecutionConfirmation> confirmExecution(Vault, std::string) override {
    co_return unscripted<ExecutionConfirmation>("confirmExecution");
  }
  asio::awaitable<Proposal> syncProposal(Vault vault, Proposal proposal) override {
    calls.push_back("syncProposal " + proposal.id);
    if (!onSyncProposal) co_return unscripted<Proposal>("syncProposal");
    auto answer = onSyncProposal(std::move(vault), std::move(proposal));
    co_return co_await std::move(answer);
  }

 private:
  // Never returns. T exists so that each co_return has an expression of the operation's result
  // type.
  template <class T>
  T unscripted(const char* operation) {
    throw Error(std::string("ScriptedAdapter: ") + operation + " was not scripted");
  }

  ChainFamily family_;
};

}  // namespace pv::domain::test
