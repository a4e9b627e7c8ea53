#pragma once
// The Safe adapter: vaults on EVM networks are Safe v1.4.1 contracts. Every chain fact it acts on
// is a cross-checked read; the transactions it sends (deployment, execution) go to the network's
// primary endpoint and are paid by a connected Ledger account. Approvals are off-chain EIP-712
// signatures carried with the proposal.

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/adapters/safe/device_paid_tx.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/prepared_store.hpp"

namespace pv::app {
class ChainClients;
class EvmRpcClient;
}  // namespace pv::app
namespace pv::domain {
class NetworkTable;
struct Network;
}  // namespace pv::domain

namespace pv::adapters::safe {

struct SafeAdapterOptions {
  std::chrono::milliseconds deploymentWait = std::chrono::seconds(180);
  std::chrono::milliseconds confirmationWait = std::chrono::seconds(90);
  std::chrono::milliseconds receiptPoll = std::chrono::seconds(2);
  // Milliseconds since the epoch: the proposal's createdAt and the deployment's salt.
  std::function<std::int64_t()> now;
};

class SafeAdapter final : public domain::ChainAdapter {
 public:
  SafeAdapter(const domain::NetworkTable& networks, app::ChainClients& clients,
              SafeAdapterOptions options = {});

  domain::ChainFamily family() const override { return domain::ChainFamily::Evm; }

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
                                                          std::string signer) override;
  asio::awaitable<std::string> approve(domain::Vault vault, domain::Proposal& proposal,
                                       domain::SignedResult signed_) override;
  asio::awaitable<domain::SigningRequest> prepareExecution(domain::Vault vault,
                                                           domain::Proposal proposal,
                                                           std::string payer) override;
  asio::awaitable<std::string> execute(domain::Vault vault, domain::Proposal proposal,
                                       domain::SignedResult signed_) override;
  asio::awaitable<domain::ExecutionConfirmation> confirmExecution(domain::Vault vault,
                                                                  std::string txRef) override;
  asio::awaitable<domain::Proposal> syncProposal(domain::Vault vault,
                                                 domain::Proposal proposal) override;

 private:
  const domain::Network& network(const std::string& networkId) const;
  // One cross-checked read of several calls (to, 0x-data) made together; their raw results.
  // The calls are taken by reference: g++ 12 destroys a moved-in coroutine argument twice.
  asio::awaitable<std::vector<std::string>> readCalls(
      const domain::Network& network,
      const std::vector<std::pair<std::string, std::string>>& calls);
  asio::awaitable<codec::U256> readNonce(const domain::Vault& vault);
  // Attaches the signature and broadcasts; the transaction hash.
  asio::awaitable<std::string> sendPrepared(const domain::Network& network,
                                            const DevicePaidTx& prepared,
                                            const domain::SignedResult& signed_);

  const domain::NetworkTable& networks_;
  app::ChainClients& clients_;
  SafeAdapterOptions options_;
  domain::PreparedStore<DevicePaidTx> deployments_;
  domain::PreparedStore<DevicePaidTx> executions_;
};

}  // namespace pv::adapters::safe
