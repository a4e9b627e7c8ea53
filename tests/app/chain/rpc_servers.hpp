/*
 * Test scaffolding that lets code under test make JSON-RPC calls to local TLS servers through the
 * real proxy. A test builds RpcServers first, which starts the servers and registers their host
 * names with a TestNetwork, then hands url() or endpoints() to the code running over ChainRig.
 * Requests arrive at a per-server handler, which can use methodOf to choose an answer and
 * rpcResult or rpcError to shape it. The host names map to the servers only while the RpcServers
 * object lives.
 */
#pragma once
// Scripted JSON-RPC endpoints on local HTTPS servers: a.rpc.test, b.rpc.test, c.rpc.test.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/domain/networks.hpp"
#include "host/rpc_proxy.hpp"
#include "tests/support/core_rig.hpp"
#include "tests/support/https_test_server.hpp"

namespace pv::test {

// The core over an unlocked host whose rpc_post is the real proxy.
struct ChainRig : CoreRig {
  ChainRig() {
    host.unlocked = true;
    host.implementAsync("rpc_post",
                        [](nlohmann::json a) { return pv::host::rpcPostCommand(std::move(a)); });
  }
};

// Echoes the request's id so the caller can match the reply. Parsing is non-throwing: a body that
// is not a JSON object, or has no id, gets id 1.
inline HttpResponse rpcResult(const HttpRequest& r, const nlohmann::json& result) {
  const auto req = nlohmann::json::parse(r.body, nullptr, false);
  const nlohmann::json id = req.is_object() && req.contains("id") ? req["id"] : nlohmann::json(1);
  return HttpResponse::json(
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump());
}

inline HttpResponse rpcError(const HttpRequest& r, long code, const std::string& message) {
  const auto req = nlohmann::json::parse(r.body, nullptr, false);
  const nlohmann::json id = req.is_object() && req.contains("id") ? req["id"] : nlohmann::json(1);
  return HttpResponse::json(nlohmann::json{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}
                                .dump());
}

// Yields an empty string for an unparsable body or a missing method, but a method that is not a
// string throws from get.
inline std::string methodOf(const HttpRequest& r) {
  const auto req = nlohmann::json::parse(r.body, nullptr, false);
  return req.is_object() && req.contains("method") ? req["method"].get<std::string>() : "";
}

class RpcServers {
 public:
  explicit RpcServers(std::size_t count = 3) {
    static const char* names[] = {"a.rpc.test", "b.rpc.test", "c.rpc.test", "d.rpc.test"};
    std::vector<std::pair<std::string, int>> mapping;
    for (std::size_t i = 0; i < count; ++i) {
      // Until a test scripts it, a server answers with a null result.
      servers_.push_back(std::make_unique<HttpsTestServer>(
          [](const HttpRequest& r) { return rpcResult(r, nullptr); }));
      names_.push_back(names[i]);
      // The port exists only once the server is constructed, so the mapping is filled here and the
      // network built after the loop.
      mapping.emplace_back(names[i], servers_.back()->port());
    }
    network_ = std::make_unique<TestNetwork>(mapping);
  }

  HttpsTestServer& server(std::size_t i) { return *servers_.at(i); }
  std::string url(std::size_t i, const std::string& path = "/") const {
    return "https://" + names_.at(i) + ":" + std::to_string(servers_.at(i)->port()) + path;
  }
  // Endpoints labelled A, B, C… in server order.
  std::vector<domain::Endpoint> endpoints(std::size_t count) const {
    std::vector<domain::Endpoint> out;
    for (std::size_t i = 0; i < count; ++i)
      out.push_back({url(i), std::string(1, char('A' + i)), {}});
    return out;
  }

 private:
  std::vector<std::unique_ptr<HttpsTestServer>> servers_;
  std::vector<std::string> names_;
  std::unique_ptr<TestNetwork> network_;
};

}  // namespace pv::test
