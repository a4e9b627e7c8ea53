#pragma once
// One Solana endpoint's JSON-RPC connection at commitment "confirmed". Every request goes
// through the host's rpc_post (the host refuses loopback and private targets); the key travels
// as a Bearer header.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/domain/networks.hpp"

namespace pv::app {

class Invoker;

inline constexpr const char* kSolanaCommitment = "confirmed";

struct SolanaClientOptions {
  // Waits after a "429 Too Many Requests" before trying again.
  std::vector<std::chrono::milliseconds> rateLimitWaits = {std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(1000),
                                                           std::chrono::milliseconds(2000)};
};

class SolanaRpcClient {
 public:
  SolanaRpcClient(Invoker& invoker, domain::Endpoint endpoint, SolanaClientOptions options = {});
  const domain::Endpoint& endpoint() const { return endpoint_; }

  // The call's `result`; a JSON-RPC error throws JsonRpcError, a failed post the host's text.
  asio::awaitable<nlohmann::json> request(std::string method,
                                          nlohmann::json params = nlohmann::json::array());
  // Appends the configuration object with the connection's commitment (unless `config` names
  // one) as the last parameter, as getAccountInfo, getBalance and the like take it.
  asio::awaitable<nlohmann::json> requestWithCommitment(
      std::string method, nlohmann::json params, nlohmann::json config = nlohmann::json::object());
  // Literal method names: g++ 12 mis-compiles a literal converted into a coroutine's std::string.
  asio::awaitable<nlohmann::json> request(const char* method,
                                          nlohmann::json params = nlohmann::json::array()) {
    return request(std::string(method), std::move(params));
  }
  asio::awaitable<nlohmann::json> requestWithCommitment(
      const char* method, nlohmann::json params, nlohmann::json config = nlohmann::json::object()) {
    return requestWithCommitment(std::string(method), std::move(params), std::move(config));
  }

 private:
  Invoker& invoker_;
  domain::Endpoint endpoint_;
  SolanaClientOptions options_;
  std::uint64_t nextId_ = 1;
};

}  // namespace pv::app
