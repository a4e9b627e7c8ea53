#pragma once
// One EVM endpoint's JSON-RPC client: Bearer key when the endpoint has one, 10 s per request,
// transient failures retried after 150, 300 and 600 ms (or what Retry-After asks, up to a cap).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/codec/bigint.hpp"
#include "app/domain/networks.hpp"

namespace pv::app {

class HttpsClient;

struct EvmClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  std::vector<std::chrono::milliseconds> retryDelays = {std::chrono::milliseconds(150),
                                                        std::chrono::milliseconds(300),
                                                        std::chrono::milliseconds(600)};
  // A rate limit that asks for a longer wait fails the call at once: one endpoint must not hold
  // up a cross-checked read that the others could settle.
  std::chrono::milliseconds maxRetryAfter = std::chrono::seconds(30);
};

struct FeesPerGas {
  codec::U256 maxFeePerGas;
  codec::U256 maxPriorityFeePerGas;
};

class EvmRpcClient {
 public:
  EvmRpcClient(HttpsClient& http, domain::Endpoint endpoint, EvmClientOptions options = {});
  const domain::Endpoint& endpoint() const { return endpoint_; }

  // The call's `result` (null included); a JSON-RPC error throws JsonRpcError.
  asio::awaitable<nlohmann::json> request(std::string method,
                                          nlohmann::json params = nlohmann::json::array());
  // g++ 12 mis-compiles a literal converted into a coroutine's std::string parameter: the
  // helpers below take references and hand JSON to the coroutines instead.
  asio::awaitable<nlohmann::json> request(const char* method,
                                          nlohmann::json params = nlohmann::json::array()) {
    return request(std::string(method), std::move(params));
  }

  asio::awaitable<std::uint64_t> chainId();
  // The call's return data as 0x-hex.
  asio::awaitable<std::string> call(const std::string& to, const std::string& dataHex,
                                    const std::string& blockTag = "latest") {
    return callData(nlohmann::json::array({{{"to", to}, {"data", dataHex}}, blockTag}));
  }
  asio::awaitable<codec::U256> getBalance(const std::string& address,
                                          const std::string& blockTag = "latest") {
    return quantity(std::string("eth_getBalance"), nlohmann::json::array({address, blockTag}));
  }
  asio::awaitable<std::uint64_t> getTransactionCount(const std::string& address,
                                                     const std::string& blockTag = "pending") {
    return count(nlohmann::json::array({address, blockTag}));
  }
  asio::awaitable<codec::U256> estimateGas(nlohmann::json transaction) {
    return quantity(std::string("eth_estimateGas"),
                    nlohmann::json::array({std::move(transaction)}));
  }
  // Base fee of the latest block × 1.2 plus the node's suggested priority fee.
  asio::awaitable<FeesPerGas> estimateFeesPerGas();
  // The transaction's hash.
  asio::awaitable<std::string> sendRawTransaction(const std::string& signedHex) {
    return sendRaw(nlohmann::json::array({signedHex}));
  }
  asio::awaitable<std::optional<nlohmann::json>> getTransactionReceipt(const std::string& hash) {
    return receipt(nlohmann::json::array({hash}));
  }

 private:
  asio::awaitable<nlohmann::json> once(std::string payload);
  asio::awaitable<std::string> callData(nlohmann::json params);
  asio::awaitable<codec::U256> quantity(std::string method, nlohmann::json params);
  asio::awaitable<std::uint64_t> count(nlohmann::json params);
  asio::awaitable<std::string> sendRaw(nlohmann::json params);
  asio::awaitable<std::optional<nlohmann::json>> receipt(nlohmann::json params);

  HttpsClient& http_;
  domain::Endpoint endpoint_;
  EvmClientOptions options_;
  std::uint64_t nextId_ = 1;
};

// A JSON-RPC quantity ("0x1a") as an integer; throws pv::Error for anything else.
codec::U256 parseQuantity(const nlohmann::json& value);

}  // namespace pv::app
