/*
 * Wires the chain clients, custom tokens and price cache to one HTTPS client and one persisted
 * state. Construction reads no endpoint settings; those are applied by onDocumentLoaded, so until
 * then the network table is as it was built.
 */
#include "app/chain/network_services.hpp"

#include "app/chain/endpoint_settings.hpp"
#include "app/domain/registry_config.hpp"
#include "app/core/persisted_state.hpp"

namespace pv::app {
namespace {

asio::awaitable<domain::PriceAnswer> priceGet(
    HttpsClient& https, std::string url, std::vector<std::pair<std::string, std::string>> headers) {
  HttpsRequest req;
  req.method = "GET";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.timeout = std::chrono::seconds(15);
  req.followRedirects = true;  // a public GET with no key
  auto res = co_await https.send(std::move(req));
  co_return domain::PriceAnswer{static_cast<int>(res.status), std::move(res.body)};
}

}  // namespace

// The callbacks capture `this`, so the object must stay at its address while they are in use.
// Members are built in declaration order, which puts https_ before the clients that receive it.
NetworkServices::NetworkServices(Invoker& invoker, PersistedState& state)
    : invoker_(invoker),
      state_(state),
      clients_(https_, invoker),
      customTokens_([this] { return state_.read(keys::kTokens); },
                    [this](std::string text) { state_.write(keys::kTokens, std::move(text)); }),
      prices_(
          [this](std::string url, std::vector<std::pair<std::string, std::string>> headers) {
            return priceGet(https_, std::move(url), std::move(headers));
          },
          std::string(domain::config::kPriceServiceBaseUrl)) {}

void NetworkServices::onDocumentLoaded() {
  applyStoredEndpointSettings(networks_, state_);
  customTokens_.load();
}

}  // namespace pv::app
