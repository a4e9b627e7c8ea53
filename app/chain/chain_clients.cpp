/*
 * Hands out RPC clients for a network's endpoints, building them on first use and reusing them
 * afterwards. The chain families share clientsFor and differ in their cache map and in the
 * callback that makes a client; the primary getters take the first entry of the same list. The
 * caches have no lock, so calls must not overlap between threads.
 */
#include "app/chain/chain_clients.hpp"

#include "base/error.hpp"

namespace pv::app {

ChainClients::ChainClients(HttpsClient& http, Invoker& invoker, ChainClientOptions options)
    : http_(http), invoker_(invoker), options_(std::move(options)) {}

std::string ChainClients::cacheKey(const domain::Network& network) {
  // Separators that cannot occur in a URL, so two different lists never share a key.
  std::string key = network.networkId;
  for (const auto& e : network.endpoints) {
    key += '\x1f';
    key += e.url;
    // A missing key and an empty one get different marks, so they do not share clients.
    key += e.apiKey ? '\x1e' + *e.apiKey : std::string("\x1d");
  }
  return key;
}

template <class Client, class Make>
std::vector<EndpointClient<Client>> ChainClients::clientsFor(
    std::map<std::string, std::vector<std::shared_ptr<Client>>>& cache,
    const domain::Network& network, Make make) {
  // This also guarantees that front() in the primary getters has an element.
  if (network.endpoints.empty()) throw Error(network.name + " has no RPC endpoints");
  auto& clients = cache[cacheKey(network)];
  // Looking up an unseen key creates an empty list, so empty means not built yet.
  if (clients.empty())
    for (const auto& e : network.endpoints) clients.push_back(make(e));
  std::vector<EndpointClient<Client>> out;
  // Clients match endpoints by position, as the key spells out the list in order. Labels are not
  // in the key, so a relabelled endpoint keeps its client and takes its label from the current
  // list.
  for (std::size_t i = 0; i < clients.size(); ++i)
    out.push_back({network.endpoints[i].label, clients[i]});
  return out;
}

std::vector<EndpointClient<EvmRpcClient>> ChainClients::evm(const domain::Network& network) {
  return clientsFor(evm_, network, [this](const domain::Endpoint& e) {
    return std::make_shared<EvmRpcClient>(http_, e, options_.evm);
  });
}

std::vector<EndpointClient<TronHttpClient>> ChainClients::tron(const domain::Network& network) {
  return clientsFor(tron_, network, [this](const domain::Endpoint& e) {
    return std::make_shared<TronHttpClient>(http_, e, options_.tron);
  });
}

std::vector<EndpointClient<SolanaRpcClient>> ChainClients::solana(const domain::Network& network) {
  return clientsFor(solana_, network, [this](const domain::Endpoint& e) {
    return std::make_shared<SolanaRpcClient>(invoker_, e, options_.solana);
  });
}

std::shared_ptr<EvmRpcClient> ChainClients::evmPrimary(const domain::Network& network) {
  return evm(network).front().client;
}

std::shared_ptr<TronHttpClient> ChainClients::tronPrimary(const domain::Network& network) {
  return tron(network).front().client;
}

std::shared_ptr<SolanaRpcClient> ChainClients::solanaPrimary(const domain::Network& network) {
  return solana(network).front().client;
}

}  // namespace pv::app
