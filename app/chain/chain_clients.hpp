#pragma once
// Per-network endpoint clients, kept for the run and keyed by the network id and every
// endpoint's url and key: any change of the endpoint list (a key included) builds new clients
// on next use, and the old ones simply stop being found.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/chain/cross_check.hpp"
#include "app/chain/evm_rpc_client.hpp"
#include "app/chain/solana_rpc_client.hpp"
#include "app/chain/tron_http_client.hpp"
#include "app/domain/networks.hpp"

namespace pv::app {

class HttpsClient;
class Invoker;

struct ChainClientOptions {
  EvmClientOptions evm;
  TronClientOptions tron;
  SolanaClientOptions solana;
};

class ChainClients {
 public:
  ChainClients(HttpsClient& http, Invoker& invoker, ChainClientOptions options = {});

  // One client per endpoint of the network's current list, labelled as the list is now.
  std::vector<EndpointClient<EvmRpcClient>> evm(const domain::Network& network);
  std::vector<EndpointClient<TronHttpClient>> tron(const domain::Network& network);
  std::vector<EndpointClient<SolanaRpcClient>> solana(const domain::Network& network);

  // The first endpoint's client, for single-source calls (fees, simulation, broadcasts, polls).
  std::shared_ptr<EvmRpcClient> evmPrimary(const domain::Network& network);
  std::shared_ptr<TronHttpClient> tronPrimary(const domain::Network& network);
  std::shared_ptr<SolanaRpcClient> solanaPrimary(const domain::Network& network);

  // "<id>|<url>|<key>|…", the cache key of a network's current endpoint list.
  static std::string cacheKey(const domain::Network& network);

 private:
  template <class Client, class Make>
  std::vector<EndpointClient<Client>> clientsFor(
      std::map<std::string, std::vector<std::shared_ptr<Client>>>& cache,
      const domain::Network& network, Make make);

  HttpsClient& http_;
  Invoker& invoker_;
  ChainClientOptions options_;
  std::map<std::string, std::vector<std::shared_ptr<EvmRpcClient>>> evm_;
  std::map<std::string, std::vector<std::shared_ptr<TronHttpClient>>> tron_;
  std::map<std::string, std::vector<std::shared_ptr<SolanaRpcClient>>> solana_;
};

}  // namespace pv::app
