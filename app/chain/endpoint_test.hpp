#pragma once
// The endpoint test: does each endpoint answer, how fast, and does it serve the network's chain?
// EVM endpoints report their chain id, Solana their genesis hash; TRON has no identity call, so
// the heads are compared and a settled block's id is read from each.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/networks.hpp"

namespace pv::app {

class Invoker;
class Tracer;

struct EndpointTestResult {
  std::string label;
  std::string url;
  bool ok = false;
  std::optional<long long> ms;          // latency, when it answered
  std::optional<std::string> identity;  // chain id, genesis hash or settled block id
  std::optional<std::string> error;     // the failure, or a note on an ok result
};

// One POST carrying a JSON body; returns the answer's body, throws with the failure's text.
using RpcPost = std::function<asio::awaitable<std::string>(
    std::string url, std::string body, std::vector<std::pair<std::string, std::string>> headers)>;

// The application's route for it: the host's rpc_post.
RpcPost rpcPostVia(Invoker& invoker);

asio::awaitable<std::vector<EndpointTestResult>> testEndpoints(
    RpcPost post, std::string chain, std::string networkId,
    std::optional<std::string> chainIdentity, std::vector<domain::Endpoint> endpoints,
    std::chrono::milliseconds timeout = std::chrono::seconds(8));

nlohmann::ordered_json endpointTestJson(const std::vector<EndpointTestResult>& results);

// The settings screen's "Test": what would be used (the edited rows, or the defaults with the
// defaults' key), with "rpc test <family>/<network id>: <urls>" and then the results' JSON
// written to the trace log.
asio::awaitable<std::vector<EndpointTestResult>> runEndpointTestAction(
    RpcPost post, Tracer& trace, const domain::Network& network,
    std::vector<domain::Endpoint> endpoints);

}  // namespace pv::app
