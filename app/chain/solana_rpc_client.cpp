/*
 * Wraps a method name and its parameters in a JSON-RPC 2.0 envelope, posts it through the
 * invoker's rpc_post command and hands the answer text to jsonRpcResult. requestWithCommitment
 * completes the parameter list and then goes through request, so the id counter, the key header
 * and the waits after HTTP 429 apply to both. The invoker is held by reference and must outlive
 * the client and its pending calls.
 */
#include "app/chain/solana_rpc_client.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/chain/chain_errors.hpp"
#include "app/core/invoke.hpp"
#include "base/error.hpp"

namespace pv::app {

SolanaRpcClient::SolanaRpcClient(Invoker& invoker, domain::Endpoint endpoint,
                                 SolanaClientOptions options)
    : invoker_(invoker), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

asio::awaitable<nlohmann::json> SolanaRpcClient::request(std::string method,
                                                         nlohmann::json params) {
  // Built once before the loop, so a repeat after a 429 sends the same id and bytes; a new call
  // takes the next id.
  const std::string body = nlohmann::json{
      {"jsonrpc", "2.0"},
      {"id", nextId_++},
      {"method", method},
      {"params", params}}.dump();
  // content-type is the host's to set; every other header is passed on.
  auto headers = nlohmann::json::array();
  if (endpoint_.apiKey) headers.push_back({"authorization", "Bearer " + *endpoint_.apiKey});
  const nlohmann::json args = {{"url", endpoint_.url}, {"body", body}, {"headers", headers}};

  std::string text;
  for (std::size_t attempt = 0;; ++attempt) {
    bool rateLimited = false;
    try {
      text = (co_await invoker_.invoke("rpc_post", args)).get<std::string>();
      break;
    } catch (const CommandError& e) {
      // attempt counts from zero: with the three default waits, the fourth 429 is rethrown. Errors
      // of other kinds leave at once.
      if (attempt >= options_.rateLimitWaits.size() ||
          !std::string_view(e.what()).starts_with("HTTP 429 "))
        throw;
      // co_await is not allowed inside a catch handler, so the flag carries the decision out to
      // the wait below.
      rateLimited = true;
    }
    if (rateLimited) {
      asio::steady_timer wait(co_await asio::this_coro::executor);
      wait.expires_after(options_.rateLimitWaits[attempt]);
      co_await wait.async_wait(asio::use_awaitable);
    }
  }

  co_return jsonRpcResult(text, endpoint_.label);
}

asio::awaitable<nlohmann::json> SolanaRpcClient::requestWithCommitment(std::string method,
                                                                       nlohmann::json params,
                                                                       nlohmann::json config) {
  if (!config.is_object()) config = nlohmann::json::object();
  if (!config.contains("commitment")) config["commitment"] = kSolanaCommitment;
  params.push_back(std::move(config));
  co_return co_await request(std::move(method), std::move(params));
}

}  // namespace pv::app
