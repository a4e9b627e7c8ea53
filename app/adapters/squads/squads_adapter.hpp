/*
 * Declares the Solana implementation of the chain adapter interface. Work that needs a signature
 * runs in pairs: a prepare call yields a SigningRequest, and the matching createVault, approve,
 * reject or execute takes the SignedResult back. Between the two halves the built transaction
 * stays in memory under a string key, which prepareOuter stores and sendPrepared looks up, so both
 * halves must run on the same adapter instance. Accounts are read through one helper that compares
 * endpoints, and the private claim and vote checks serve the signing paths.
 */
#pragma once
// The Squads adapter: a vault is a Squads v4 multisig whose funds sit in vault 0. Approvals are
// on-chain votes; the first approver also creates the on-chain transaction and its proposal in
// the same Solana transaction, claiming the next transaction number, and a claim that may have
// been lost is worked out again from chain before anything is sent twice.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include "app/adapters/backend_ref_json.hpp"
#include "app/codec/bytes.hpp"
#include "app/codec/solana/solana_message.hpp"
#include "app/domain/chain_adapter.hpp"

namespace pv::app {
class ChainClients;
class SolanaRpcClient;
}  // namespace pv::app
namespace pv::domain {
class NetworkTable;
struct Network;
}  // namespace pv::domain

namespace pv::adapters::squads {

// Timing and clock settings; the waits default to 2, 120 and 90 seconds. The clock starts out as
// an empty function, which throws std::bad_function_call if called, so it needs a value before
// first use.
struct SquadsAdapterOptions {
  std::chrono::milliseconds statusPoll = std::chrono::seconds(2);
  std::chrono::milliseconds deploymentWait = std::chrono::seconds(120);
  std::chrono::milliseconds confirmationWait = std::chrono::seconds(90);
  std::function<std::int64_t()> now;  // ms since the epoch
};

class SquadsAdapter final : public domain::ChainAdapter {
 public:
  // Both references are kept as members, so the network table and the clients must outlive the
  // adapter and each of its running coroutines.
  SquadsAdapter(const domain::NetworkTable& networks, app::ChainClients& clients,
                SquadsAdapterOptions options = {});
  // Defined out of line because the maps below own Prepared and Deployment through unique_ptr, and
  // destroying those needs the complete types, which this header only declares.
  ~SquadsAdapter() override;

  domain::ChainFamily family() const override { return domain::ChainFamily::Solana; }

  // The public coroutines take most arguments by value: an awaitable may start or resume after the
  // caller's statement has ended, and the copies in the coroutine frame stay valid where
  // references could dangle.
  asio::awaitable<domain::SigningRequest> prepareVaultCreation(
      std::string networkId, std::vector<domain::SignerAddress> signers, int threshold,
      std::string creator) override;
  asio::awaitable<std::string> createVault(std::string networkId,
                                           domain::SignedResult signed_) override;
  asio::awaitable<domain::Vault> importVault(std::string networkId, std::string address) override;
  asio::awaitable<domain::UnboundedInt> balanceOf(domain::Vault vault,
                                                  domain::Token token) override;
  asio::awaitable<domain::Token> readTokenMetadata(std::string networkId,
                                                   std::string tokenAddress) override;
  asio::awaitable<domain::Proposal> buildProposal(domain::Vault vault, domain::Action action,
                                                  std::vector<domain::Proposal> queue) override;
  asio::awaitable<domain::SimulationResult> simulate(domain::Vault vault,
                                                     domain::Proposal proposal) override;
  asio::awaitable<domain::SigningRequest> prepareApproval(domain::Vault vault,
                                                          domain::Proposal proposal,
                                                          std::string member) override;
  // Unlike reject and execute, this takes the proposal by reference so that it can change the
  // caller's copy. That object must stay alive until the awaitable has finished.
  asio::awaitable<std::string> approve(domain::Vault vault, domain::Proposal& proposal,
                                       domain::SignedResult signed_) override;
  asio::awaitable<domain::SigningRequest> prepareRejection(domain::Vault vault,
                                                           domain::Proposal proposal,
                                                           std::string member) override;
  asio::awaitable<std::string> reject(domain::Vault vault, domain::Proposal proposal,
                                      domain::SignedResult signed_) override;
  asio::awaitable<domain::SigningRequest> prepareExecution(domain::Vault vault,
                                                           domain::Proposal proposal,
                                                           std::string member) override;
  asio::awaitable<std::string> execute(domain::Vault vault, domain::Proposal proposal,
                                       domain::SignedResult signed_) override;
  asio::awaitable<domain::ExecutionConfirmation> confirmExecution(domain::Vault vault,
                                                                  std::string txRef) override;
  asio::awaitable<domain::Proposal> syncProposal(domain::Vault vault,
                                                 domain::Proposal proposal) override;
  // There is no result value, so a mismatch can reach the caller only as an exception; a caller
  // must not swallow it.
  asio::awaitable<void> verifyOnChain(domain::Vault vault, domain::Proposal proposal) override;

  // The verdicts claimAnalysis can return about a transaction number that a proposal refers to.
  enum class Claim { Taken, Wait, Free, Unknown, Ours };

 private:
  struct Prepared;
  struct Deployment;

  // Returns a reference rather than a copy, so the result is usable only as long as the object it
  // refers to.
  const domain::Network& network(const std::string& networkId) const;
  // An account's data from every endpoint, compared; none when it does not exist.
  asio::awaitable<std::optional<codec::Bytes>> readAccount(const domain::Network& network,
                                                           const std::string& address,
                                                           std::string* owner = nullptr);
  asio::awaitable<std::uint64_t> readCounter(const domain::Vault& vault);
  // The counter is passed in, so one reading can serve both this verdict and whatever the caller
  // decides from it. The reference parameters must stay alive until the call has been awaited.
  asio::awaitable<Claim> claimAnalysis(const domain::Vault& vault, const domain::Proposal& proposal,
                                       const Json& ref, std::uint64_t counter);
  asio::awaitable<void> voteCheck(const domain::Vault& vault, std::uint64_t index,
                                  const std::string& member);
  // A version 0 transaction paid by the member, remembered under `key`; its request.
  asio::awaitable<domain::SigningRequest> prepareOuter(const domain::Vault& vault,
                                                       const domain::Proposal& proposal,
                                                       std::string key, std::string member,
                                                       std::vector<codec::SolanaInstruction> ixs,
                                                       std::string label);
  // Takes the key under which prepareOuter remembered the transaction; the two must be formed the
  // same way or the lookup cannot match.
  asio::awaitable<std::string> sendPrepared(const domain::Vault& vault, const std::string& key,
                                            const domain::SignedResult& signed_);
  // The optional keeps "no status" apart from a status object, so callers must test it before
  // reading fields.
  asio::awaitable<std::optional<nlohmann::json>> signatureStatus(app::SolanaRpcClient& client,
                                                                 const std::string& signature);

  const domain::NetworkTable& networks_;
  app::ChainClients& clients_;
  SquadsAdapterOptions options_;
  // This and the two maps below live only in memory: their contents are gone when the adapter is
  // destroyed. Owning pointers are used here because Prepared is still an incomplete type.
  std::map<std::string, std::unique_ptr<Prepared>> prepared_;
  std::map<std::string, Json> pendingRefs_;
  std::map<std::string, std::unique_ptr<Deployment>> deployments_;
};

}  // namespace pv::adapters::squads
