#pragma once
// Everything the core needs to reach chains and the price service, built once per run on the
// app loop: the network table, the HTTPS client, the endpoint clients, the custom tokens and the
// price cache. The stored endpoint settings and custom tokens come in once the document loads.

#include <memory>

#include "app/chain/chain_clients.hpp"
#include "app/chain/endpoint_test.hpp"
#include "app/core/https_client.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/prices.hpp"
#include "app/domain/registry_tokens.hpp"

namespace pv::app {

class Invoker;
class PersistedState;

class NetworkServices {
 public:
  NetworkServices(Invoker& invoker, PersistedState& state);

  // Applies the stored endpoint settings and reads the custom tokens (after every load).
  void onDocumentLoaded();

  domain::NetworkTable& networks() { return networks_; }
  ChainClients& clients() { return clients_; }
  HttpsClient& https() { return https_; }
  domain::CustomTokens& customTokens() { return customTokens_; }
  domain::PriceService& prices() { return prices_; }
  // The host's rpc_post, as the endpoint test and settings save use it.
  RpcPost rpcPost() { return rpcPostVia(invoker_); }

 private:
  Invoker& invoker_;
  PersistedState& state_;
  domain::NetworkTable networks_;
  HttpsClient https_;
  ChainClients clients_;
  domain::CustomTokens customTokens_;
  domain::PriceService prices_;
};

}  // namespace pv::app
