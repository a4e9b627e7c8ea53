#pragma once
// One TRON endpoint's full-node HTTP API client (POST <url>/<path> with a JSON body), with the
// endpoint's key in TRON-PRO-API-KEY, and the retry rule the adapter applies to its reads.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/domain/networks.hpp"

namespace pv::app {

class HttpsClient;

struct TronClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Waits before the 2nd, 3rd and 4th attempt.
  std::vector<std::chrono::milliseconds> retryWaits = {std::chrono::milliseconds(1500),
                                                       std::chrono::milliseconds(3000),
                                                       std::chrono::milliseconds(4500)};
};

class TronHttpClient {
 public:
  TronHttpClient(HttpsClient& http, domain::Endpoint endpoint, TronClientOptions options = {});
  const domain::Endpoint& endpoint() const { return endpoint_; }
  const TronClientOptions& options() const { return options_; }

  // One attempt. A non-2xx answer throws HttpStatusError; the node's JSON answer otherwise.
  asio::awaitable<nlohmann::json> post(std::string path,
                                       nlohmann::json body = nlohmann::json::object());
  // post under the retry rule.
  asio::awaitable<nlohmann::json> postWithRetry(std::string path,
                                                nlohmann::json body = nlohmann::json::object());
  // Literal paths: g++ 12 mis-compiles a literal converted into a coroutine's std::string.
  asio::awaitable<nlohmann::json> post(const char* path,
                                       nlohmann::json body = nlohmann::json::object()) {
    return post(std::string(path), std::move(body));
  }
  asio::awaitable<nlohmann::json> postWithRetry(const char* path,
                                                nlohmann::json body = nlohmann::json::object()) {
    return postWithRetry(std::string(path), std::move(body));
  }

 private:
  HttpsClient& http_;
  domain::Endpoint endpoint_;
  TronClientOptions options_;
};

// Runs `call` up to 1 + waits.size() times. A failure with an HTTP status below 500 other than
// 429 is final at once; any other failure (no status, 429, 5xx) waits and tries again; the last
// error is the one reported.
asio::awaitable<nlohmann::json> withTronRetry(std::function<asio::awaitable<nlohmann::json>()> call,
                                              std::vector<std::chrono::milliseconds> waits);

}  // namespace pv::app
