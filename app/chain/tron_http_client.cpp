/*
 * Posts JSON to a TRON node over HTTPS and turns the answer into a JSON document or an exception.
 * post makes one attempt; postWithRetry wraps it in a callable for withTronRetry, which repeats it
 * with waits until it succeeds, fails for good or runs out of waits. The HTTP client is held by
 * reference and must outlive this object and its pending calls.
 */
#include "app/chain/tron_http_client.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/chain/chain_errors.hpp"
#include "app/core/https_client.hpp"
#include "base/error.hpp"

namespace pv::app {
namespace {

// Rethrows the stored exception to get its type back. A 404 gives true, while 429, 503 and errors
// without a status give false and stay open to a retry.
bool finalAtOnce(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusError& e) {
    return e.status() < 500 && e.status() != 429;
  } catch (...) {
    return false;
  }
}

}  // namespace

TronHttpClient::TronHttpClient(HttpsClient& http, domain::Endpoint endpoint,
                               TronClientOptions options)
    : http_(http), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

asio::awaitable<nlohmann::json> TronHttpClient::post(std::string path, nlohmann::json body) {
  // Slashes are trimmed on both sides so that one joins them: "host/" and "/a/b" give "host/a/b".
  std::string url = endpoint_.url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  HttpsRequest req;
  req.url = url + "/" + path;
  req.headers = {{"content-type", "application/json"}};
  if (endpoint_.apiKey) req.headers.emplace_back("TRON-PRO-API-KEY", *endpoint_.apiKey);
  req.body = body.dump();
  req.timeout = options_.timeout;
  const auto res = co_await http_.send(std::move(req));
  if (res.status < 200 || res.status > 299) throw HttpStatusError(res.status, res.body);
  // Parsing with exceptions off yields a discarded value for bad text, so the error can name the
  // path.
  auto doc = nlohmann::json::parse(res.body, nullptr, false);
  if (doc.is_discarded())
    throw Error("TRON node answered " + path + " with something that is not JSON");
  co_return doc;
}

asio::awaitable<nlohmann::json> TronHttpClient::postWithRetry(std::string path,
                                                              nlohmann::json body) {
  // Named first: g++ 12 destroys a lambda converted to std::function inside a co_await twice.
  std::function<asio::awaitable<nlohmann::json>()> call = [this, path, body]() {
    // Passes copies, because post takes its arguments by value and a later attempt needs them
    // intact.
    return post(path, body);
  };
  auto waits = options_.retryWaits;
  co_return co_await withTronRetry(std::move(call), std::move(waits));
}

asio::awaitable<nlohmann::json> withTronRetry(std::function<asio::awaitable<nlohmann::json>()> call,
                                              std::vector<std::chrono::milliseconds> waits) {
  for (std::size_t attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    try {
      co_return co_await call();
    } catch (...) {
      // Kept for after the handler, since co_await is not allowed inside it.
      failure = std::current_exception();
    }
    // With three waits, the fourth failure has attempt 3 and is rethrown.
    if (attempt >= waits.size() || finalAtOnce(failure)) std::rethrow_exception(failure);
    asio::steady_timer wait(co_await asio::this_coro::executor);
    wait.expires_after(waits[attempt]);
    co_await wait.async_wait(asio::use_awaitable);
  }
}

}  // namespace pv::app
