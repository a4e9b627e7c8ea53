#pragma once
// The contract every chain family's adapter fulfils: one instance per family, created at
// start-up over the live network table. All operations are coroutines on the app loop; every
// failure is a pv::Error carrying its message text.
//
// Arguments are taken by value because a coroutine outlives its caller's temporaries. The one
// exception is approve's proposal, which TRON and Squads rewrite in place (its backendRef) —
// even when the send then fails — so the caller passes the object it will build the updated
// proposal from.

#include <asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/adapter_records.hpp"
#include "app/domain/chain_family.hpp"
#include "app/domain/no_prepared.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/token.hpp"
#include "app/domain/vault.hpp"

namespace pv::domain {

class ChainAdapter {
 public:
  virtual ~ChainAdapter() = default;

  virtual ChainFamily family() const = 0;

  virtual asio::awaitable<SigningRequest> prepareVaultCreation(std::string networkId,
                                                               std::vector<SignerAddress> signers,
                                                               int threshold,
                                                               std::string creator) = 0;
  // The new vault's address.
  virtual asio::awaitable<std::string> createVault(std::string networkId, SignedResult signed_) = 0;
  // A complete Vault read from chain, with the family's default name.
  virtual asio::awaitable<Vault> importVault(std::string networkId, std::string address) = 0;
  virtual asio::awaitable<UnboundedInt> balanceOf(Vault vault, Token token) = 0;
  // A Token with custom set (Squads also unverified).
  virtual asio::awaitable<Token> readTokenMetadata(std::string networkId,
                                                   std::string tokenAddress) = 0;
  // A new Proposal in state pending with no approvals, built against the shared queue.
  virtual asio::awaitable<Proposal> buildProposal(Vault vault, Action action,
                                                  std::vector<Proposal> queue) = 0;
  virtual asio::awaitable<SimulationResult> simulate(Vault vault, Proposal proposal) = 0;
  virtual asio::awaitable<SigningRequest> prepareApproval(Vault vault, Proposal proposal,
                                                          std::string signer) = 0;
  // Safe: the signature as 0x-hex. TRON and Squads: a txRef, with proposal.backendRef
  // rewritten in place.
  virtual asio::awaitable<std::string> approve(Vault vault, Proposal& proposal,
                                               SignedResult signed_) = 0;
  // An on-chain "no" vote; Squads only.
  virtual asio::awaitable<SigningRequest> prepareRejection(Vault vault, Proposal proposal,
                                                           std::string signer);
  virtual asio::awaitable<std::string> reject(Vault vault, Proposal proposal, SignedResult signed_);
  virtual asio::awaitable<SigningRequest> prepareExecution(Vault vault, Proposal proposal,
                                                           std::string payer) = 0;
  // The executing transaction's reference (hash / id / signature).
  virtual asio::awaitable<std::string> execute(Vault vault, Proposal proposal,
                                               SignedResult signed_) = 0;
  // Fails with "executionReverted:<reference>" when the chain reports failure.
  virtual asio::awaitable<ExecutionConfirmation> confirmExecution(Vault vault,
                                                                  std::string txRef) = 0;
  // The proposal with its state (TRON and Squads also approvals and backendRef) brought up to
  // date with chain state.
  virtual asio::awaitable<Proposal> syncProposal(Vault vault, Proposal proposal) = 0;
  // Fails unless the proposal matches chain state; Squads only.
  virtual asio::awaitable<void> verifyOnChain(Vault vault, Proposal proposal);
};

// The single adapter of each family, installed once at start-up.
class ChainAdapters {
 public:
  // Replaces any adapter installed for the same family.
  void install(std::shared_ptr<ChainAdapter> adapter);
  // Evm → Safe, Tron → TRON, Solana → Squads. Throws pv::Error when none is installed.
  ChainAdapter& adapterFor(ChainFamily family) const;
  // The family as records write it; text that names no family is an error.
  ChainAdapter& adapterFor(std::string_view family) const;

 private:
  std::map<ChainFamily, std::shared_ptr<ChainAdapter>> adapters_;
};

}  // namespace pv::domain
