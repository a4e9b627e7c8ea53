#pragma once
// The TRON adapter: a vault is an ordinary account whose owner and active (id 2) permissions need
// m of n keys of weight 1. A proposal is a complete unsigned transaction built ahead; cosigners
// append signatures off-chain and anyone broadcasts it once enough are attached, before it
// expires. Every transaction built here passes the TRON contract checks before a device sees it.

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/adapters/backend_ref_json.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/prepared_store.hpp"

namespace pv::app {
class ChainClients;
class TronHttpClient;
}  // namespace pv::app
namespace pv::domain {
class NetworkTable;
struct Network;
}  // namespace pv::domain

namespace pv::adapters::tron {

inline constexpr std::int64_t kExpirationAfterReferenceMs = 86'100'000;

struct TronAdapterOptions {
  std::chrono::milliseconds confirmationPoll = std::chrono::seconds(3);
  std::chrono::milliseconds confirmationWait = std::chrono::seconds(90);
  std::function<std::int64_t()> now;         // ms since the epoch
  std::function<void(std::string)> trace;    // the diagnostic log
};

class TronAdapter final : public domain::ChainAdapter {
 public:
  TronAdapter(const domain::NetworkTable& networks, app::ChainClients& clients,
              TronAdapterOptions options = {});

  domain::ChainFamily family() const override { return domain::ChainFamily::Tron; }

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
  // The account from every endpoint (with retry), compared; null when it does not exist.
  asio::awaitable<Json> readAccount(const domain::Network& network, const std::string& address);
  // A read-only contract call's ABI result as 0x-hex; cross-checked or from the first endpoint.
  asio::awaitable<std::string> constantCall(const domain::Network& network,
                                            const std::string& contract,
                                            const std::string& function,
                                            const std::string& parameterHex,
                                            const std::string& caller, bool crossChecked);
  // Sets the expiration from the reference block and recomputes raw_data_hex and txID.
  asio::awaitable<void> rewriteExpiration(app::TronHttpClient& primary, Json& tx);
  asio::awaitable<Json> referenceBlock(app::TronHttpClient& primary);
  asio::awaitable<void> broadcast(app::TronHttpClient& primary, const Json& tx);

  const domain::NetworkTable& networks_;
  app::ChainClients& clients_;
  TronAdapterOptions options_;
  domain::PreparedStore<Json> creations_;
};

// Throws unless the owner permission is held by exactly the active signers, with weights of 1
// and a threshold no lower than the active one: anything less lets a smaller group take control.
void ownerSoundness(const Json& account, const std::vector<std::string>& activeSigners,
                    int activeThreshold);

// The broadcast error's text: "Broadcast failed: <message> (<code>)".
std::string broadcastErrorText(const Json& answer);

}  // namespace pv::adapters::tron
