/*
 * Makes JSON-RPC calls to one EVM endpoint and decodes their results. The helpers all go through
 * `request`, which builds the payload and repeats `once` until it succeeds or the failure is not
 * worth another try. `once` does a single HTTPS exchange and turns a bad status into an exception,
 * which `transient` and `retryAfterOf` then sort. The helpers check the type of the result before
 * converting it, so a malformed answer throws instead of passing as a value.
 */
#include "app/chain/evm_rpc_client.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/chain/chain_errors.hpp"
#include "app/core/https_client.hpp"
#include "app/codec/hex.hpp"

namespace pv::app {
namespace {

// Answers worth another try: rate limits, overloaded or flaky gateways, and time-outs.
bool transient(const std::exception_ptr& error) {
  // Rethrowing is the way to get at the type inside an exception_ptr. The HTTP and JSON-RPC types
  // are listed ahead of Error, as the first matching handler decides.
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusError& e) {
    switch (e.status()) {
      case 403:
      case 408:
      case 413:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      default:
        return false;
    }
  } catch (const JsonRpcError& e) {
    return e.code() == -1 || e.code() == -32005 || e.code() == -32603;
  } catch (const Error& e) {
    return e.name().empty();  // transport failures carry no kind
  } catch (...) {
    return false;
  }
}

// Gives a wait for status 429 alone; other failures keep to the configured delays even if the
// server sent the header.
std::optional<std::chrono::milliseconds> retryAfterOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusError& e) {
    if (e.status() == 429) return e.retryAfter();
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> parseRetryAfter(const std::optional<std::string>& v) {
  // At most six digits are taken, so the value stays within 999999 seconds and std::stoul cannot
  // overflow. "2" gives 2000 ms; anything unreadable counts as no header.
  if (!v || v->empty() || v->size() > 6) return std::nullopt;
  for (char c : *v)
    if (c < '0' || c > '9') return std::nullopt;  // the date form falls back to our own delays
  return std::chrono::seconds(std::stoul(*v));
}

}  // namespace

codec::U256 parseQuantity(const nlohmann::json& value) {
  if (!value.is_string()) throw Error("RPC answer is not a quantity: " + value.dump());
  const auto text = value.get<std::string>();
  // "0x" plus 1 to 64 digits, which is as much as 256 bits hold. "0x1a" gives 26, while a bare
  // "0x" is refused.
  if (text.size() < 3 || text.size() > 66 || !text.starts_with("0x"))
    throw Error("RPC answer is not a quantity: " + text);
  for (std::size_t i = 2; i < text.size(); ++i)
    if (!codec::isHexDigit(text[i])) throw Error("RPC answer is not a quantity: " + text);
  return codec::toU256(codec::parseIntegerLiteral(text));
}

// The HTTPS client is kept by reference and must outlive this object and its running calls.
EvmRpcClient::EvmRpcClient(HttpsClient& http, domain::Endpoint endpoint, EvmClientOptions options)
    : http_(http), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

asio::awaitable<nlohmann::json> EvmRpcClient::once(std::string payload) {
  HttpsRequest req;
  req.url = endpoint_.url;
  req.headers = {{"content-type", "application/json"}};
  if (endpoint_.apiKey) req.headers.emplace_back("authorization", "Bearer " + *endpoint_.apiKey);
  req.body = payload;
  req.timeout = options_.timeout;
  const auto res = co_await http_.send(std::move(req));
  if (res.status < 200 || res.status > 299)
    throw HttpStatusError(res.status, res.body, parseRetryAfter(res.header("retry-after")));
  co_return jsonRpcResult(res.body, endpoint_.label);
}

asio::awaitable<nlohmann::json> EvmRpcClient::request(std::string method, nlohmann::json params) {
  // Built once, outside the loop, so a retry sends the same bytes under the same id.
  const std::string payload = nlohmann::json{
      {"jsonrpc", "2.0"},
      {"id", nextId_++},
      {"method", method},
      {"params", params}}.dump();
  // With the three default delays a call is sent at most four times.
  for (std::size_t attempt = 0;; ++attempt) {
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the wait below needs one.
    std::exception_ptr failure;
    try {
      co_return co_await once(payload);
    } catch (...) {
      failure = std::current_exception();
    }
    const auto retryAfter = retryAfterOf(failure);
    // The attempt check also keeps the retryDelays index below in range. With the default 30 s
    // cap, a Retry-After of 45 fails at once and one of 30 is waited for.
    if (attempt >= options_.retryDelays.size() || !transient(failure) ||
        (retryAfter && *retryAfter > options_.maxRetryAfter))
      std::rethrow_exception(failure);
    asio::steady_timer wait(co_await asio::this_coro::executor);
    // The server's wait replaces the configured delay but still uses up that attempt.
    wait.expires_after(retryAfter.value_or(options_.retryDelays[attempt]));
    co_await wait.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<std::uint64_t> EvmRpcClient::chainId() {
  co_return parseQuantity(co_await request("eth_chainId")).convert_to<std::uint64_t>();
}

asio::awaitable<std::string> EvmRpcClient::callData(nlohmann::json params) {
  auto result = co_await request("eth_call", std::move(params));
  if (!result.is_string()) throw Error("eth_call returned no data");
  co_return result.get<std::string>();
}

asio::awaitable<codec::U256> EvmRpcClient::quantity(std::string method, nlohmann::json params) {
  co_return parseQuantity(co_await request(std::move(method), std::move(params)));
}

asio::awaitable<std::uint64_t> EvmRpcClient::count(nlohmann::json params) {
  auto n = parseQuantity(co_await request("eth_getTransactionCount", std::move(params)));
  co_return n.convert_to<std::uint64_t>();
}

asio::awaitable<FeesPerGas> EvmRpcClient::estimateFeesPerGas() {
  auto latest = nlohmann::json::array({"latest", false});  // no initializer list across a co_await
  const auto block = co_await request("eth_getBlockByNumber", std::move(latest));
  if (!block.is_object() || !block.contains("baseFeePerGas"))
    throw Error("the network does not report a base fee (EIP-1559)");
  const codec::U256 baseFee = parseQuantity(block["baseFeePerGas"]);
  codec::U256 priority;
  // Set when the node answers with a JSON-RPC error; other failures pass straight to the caller.
  // The fallback runs after the handler because it has to co_await.
  std::exception_ptr unsupported;
  try {
    priority = parseQuantity(co_await request("eth_maxPriorityFeePerGas"));
  } catch (const JsonRpcError&) {
    unsupported = std::current_exception();
  }
  if (unsupported) {
    // Nodes without the method: what the gas price offers above the base fee.
    const codec::U256 gasPrice = parseQuantity(co_await request("eth_gasPrice"));
    // U256 is unsigned, so the difference is taken only when positive: gas price 17 over base fee
    // 15 gives 2, gas price 12 gives 0.
    priority = gasPrice > baseFee ? codec::U256(gasPrice - baseFee) : codec::U256(0);
  }
  // Multiplied before dividing, as integer division would lose the fraction: base fee 15 gives 180
  // / 10 = 18, and a priority of 2 makes the maximum 20.
  co_return FeesPerGas{codec::U256(baseFee * 12 / 10 + priority), priority};
}

asio::awaitable<std::string> EvmRpcClient::sendRaw(nlohmann::json params) {
  auto hash = co_await request("eth_sendRawTransaction", std::move(params));
  if (!hash.is_string()) throw Error("eth_sendRawTransaction returned no hash");
  co_return hash.get<std::string>();
}

asio::awaitable<std::optional<nlohmann::json>> EvmRpcClient::receipt(nlohmann::json params) {
  auto found = co_await request("eth_getTransactionReceipt", std::move(params));
  // A null result means the node has no receipt for the hash, which is an ordinary answer here and
  // not a failure.
  if (found.is_null()) co_return std::nullopt;
  co_return found;
}

}  // namespace pv::app
