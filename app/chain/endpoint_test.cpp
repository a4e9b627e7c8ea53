/*
 * Sends the endpoints a small request all at once and turns the answers into one result per
 * endpoint, in the order given. testEndpoints builds the probes and probeAll runs them through
 * postWithin, which adds the time limit; resultOf and failureText turn an answer or an exception
 * into what the callbacks store. Chains other than TRON take one round, since the endpoint names
 * its chain itself. TRON takes two: the heads first, then the id of one older block, compared
 * between endpoints. The callbacks write into the results by index, so that vector must keep its
 * size while probes run.
 */
#include "app/chain/endpoint_test.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/chain/parallel.hpp"
#include "app/codec/bigint.hpp"
#include "app/domain/chain_family.hpp"
#include "app/core/invoke.hpp"
#include "app/core/trace.hpp"
#include "base/error.hpp"

namespace pv::app {
namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

// In blocks. A gap of exactly 1000 between the highest and lowest head still passes.
constexpr long long kMaxHeadGap = 1000;
// Counted down from the lowest head, so that even the endpoint furthest behind should have the
// block.
constexpr long long kSettledDepth = 100;

Headers keyHeaders(const std::string& chain, const domain::Endpoint& e) {
  if (!e.apiKey) return {};
  if (chain == domain::kTron) return {{"TRON-PRO-API-KEY", *e.apiKey}};
  return {{"Authorization", "Bearer " + *e.apiKey}};
}

// The host reports a failed status as "HTTP 404 Not Found: <body>"; the test shows the status.
std::string failureText(const std::exception& e) {
  // A view into the exception's own text, so both returns copy it out. "HTTP 404 Not Found: ..."
  // is cut to its first 8 characters, "HTTP 404"; other texts pass whole.
  std::string_view m = e.what();
  if (m.size() >= 8 && m.starts_with("HTTP ") && std::isdigit(static_cast<unsigned char>(m[5])) &&
      std::isdigit(static_cast<unsigned char>(m[6])) &&
      std::isdigit(static_cast<unsigned char>(m[7])))
    return std::string(m.substr(0, 8));
  return std::string(m);
}

// The post, given up after `timeout` (the request itself may run on in the host, unheard).
asio::awaitable<std::string> postWithin(RpcPost post, std::string url, std::string body,
                                        Headers headers, std::chrono::milliseconds timeout) {
  // Shared by the waiting coroutine and the post's completion handler. It is held by shared_ptr
  // because the handler may run after the waiter has thrown and gone. Whichever side comes first
  // sets `settled`, and the other then leaves the outcome alone.
  struct Race {
    explicit Race(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<std::string> answer;
    std::exception_ptr error;
    bool settled = false;
  };
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  race->timer.expires_after(timeout);
  asio::co_spawn(ex, post(std::move(url), std::move(body), std::move(headers)),
                 [race](std::exception_ptr e, std::string text) {
                   if (race->settled) return;
                   race->settled = true;
                   if (e)
                     race->error = e;
                   else
                     race->answer = std::move(text);
                   // Ends the wait below early; otherwise a quick answer would be held until the
                   // timeout.
                   race->timer.cancel();
                 });
  // A cancelled wait reports an error, which is the normal path here, so it goes into `ec` rather
  // than being thrown. `ec` is not read: `settled` tells whether the answer or the timer came
  // first.
  std::error_code ec;
  co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!race->settled) {
    race->settled = true;
    // Whole seconds are shown as such: 8000 gives "8 s", 1500 gives "1500 ms".
    const auto n = timeout.count();
    throw Error("timed out after " +
                (n % 1000 ? std::to_string(n) + " ms" : std::to_string(n / 1000) + " s"));
  }
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(*race->answer);
}

// The JSON answer's `result`; an `error` member fails with its message.
nlohmann::json resultOf(const std::string& text) {
  // With exceptions switched off, bad JSON comes back as a discarded value and gets our own
  // message.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw Error("Endpoint returned invalid JSON");
  if (doc.is_object()) {
    // An `error` member that is null counts as no error. One without a text message still fails,
    // with the general "RPC error".
    if (auto err = doc.find("error"); err != doc.end() && !err->is_null()) {
      if (err->is_object())
        if (auto m = err->find("message"); m != err->end() && m->is_string())
          throw Error(m->get<std::string>());
      throw Error("RPC error");
    }
  }
  // The whole document goes back, since the callers read different members: `result` for JSON-RPC,
  // `block_header` or `blockID` for TRON.
  return doc;
}

std::string trimSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

struct Probe {
  std::string url;
  std::string body;
  Headers headers;
};

// Runs one request per endpoint at once; each result gets its latency or its failure.
template <class OnAnswer, class OnFail>
asio::awaitable<void> probeAll(const RpcPost& post, const std::vector<Probe>& probes,
                               std::chrono::milliseconds timeout, OnAnswer onAnswer,
                               OnFail onFail) {
  std::vector<ParallelTask> tasks;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // `i` is copied because the loop moves on; the rest is captured by reference and lives in this
    // coroutine or its caller, both of which are suspended while the tasks run.
    tasks.push_back([&, i]() -> asio::awaitable<void> {
      const auto start = Clock::now();
      // A failure is kept to its own index, so one dead endpoint does not end the test of the
      // others. Exceptions thrown by onAnswer land here too.
      try {
        const auto text =
            co_await postWithin(post, probes[i].url, probes[i].body, probes[i].headers, timeout);
        onAnswer(
            i, resultOf(text),
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      } catch (const std::exception& e) {
        onFail(i, failureText(e));
      }
    });
  }
  co_await runAllSettled(std::move(tasks));
}

// A coroutine of its own, so nothing it needs lives in a closure that may be gone when it resumes.
asio::awaitable<std::string> postThroughHost(Invoker& invoker, std::string url, std::string body,
                                             Headers headers) {
  // Starts as an explicit array, so that no headers are sent as [] and not as null. Each header
  // becomes a two-element array, [name, value].
  auto pairs = nlohmann::json::array();
  for (auto& [n, v] : headers) pairs.push_back({n, v});
  nlohmann::json args = {{"url", url}, {"body", body}, {"headers", pairs}};
  // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
  auto answer = co_await invoker.invoke("rpc_post", std::move(args));
  co_return answer.get<std::string>();
}

}  // namespace

// The invoker is captured by reference and must outlive the returned function and its pending
// posts.
RpcPost rpcPostVia(Invoker& invoker) {
  return [&invoker](std::string url, std::string body, Headers headers) {
    return postThroughHost(invoker, std::move(url), std::move(body), std::move(headers));
  };
}

asio::awaitable<std::vector<EndpointTestResult>> testEndpoints(
    RpcPost post, std::string chain, std::string networkId,
    std::optional<std::string> chainIdentity, std::vector<domain::Endpoint> endpoints,
    std::chrono::milliseconds timeout) {
  std::vector<EndpointTestResult> results;
  // One result per endpoint is made up front, not ok until an answer proves otherwise, so
  // results[i] belongs to endpoints[i] throughout.
  for (const auto& e : endpoints) results.push_back({e.label, e.url, false, {}, {}, {}});
  auto fail = [&](std::size_t i, std::string text) { results[i].error = std::move(text); };

  if (chain != domain::kTron) {
    const bool evm = chain == domain::kEvm;
    const std::string method = evm ? "eth_chainId" : "getGenesisHash";
    std::vector<Probe> probes;
    for (const auto& e : endpoints) {
      nlohmann::json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
      if (!evm) body["params"] = nlohmann::json::array();
      probes.push_back({e.url, body.dump(), keyHeaders(chain, e)});
    }
    co_await probeAll(
        post, probes, timeout,
        [&](std::size_t i, const nlohmann::json& doc, long long ms) {
          auto& r = results[i];
          r.ms = ms;
          // A missing `result` becomes null and fails the string check below like any other wrong
          // type.
          const auto result =
              doc.is_object() && doc.contains("result") ? doc["result"] : nlohmann::json();
          if (!result.is_string()) return fail(i, "Endpoint returned no chain identity");
          std::string identity = result.get<std::string>();
          // The chain id arrives in hex but networkId is decimal, so it is converted before
          // comparing: "0x38" becomes "56". A value without the prefix is read as hex as well.
          if (evm) {
            try {
              identity = codec::toDecimal(codec::parseIntegerLiteral(
                  identity.starts_with("0x") ? identity : "0x" + identity));
            } catch (const std::exception&) {
              return fail(i, "Endpoint returned no chain identity");
            }
          }
          // Stored before the comparison, so a mismatch still shows which chain answered.
          r.identity = identity;
          if (evm && identity != networkId)
            return fail(i, "Serves a different chain (chain " + identity + ")");
          // Without a known chainIdentity there is nothing to compare, and any string is accepted.
          if (!evm && chainIdentity && identity != *chainIdentity)
            return fail(i, "Serves a different chain (cluster " + identity + ")");
          r.ok = true;
        },
        fail);
    co_return results;
  }

  // TRON: heads first.
  std::map<std::size_t, long long> heads;
  std::vector<Probe> probes;
  for (const auto& e : endpoints)
    probes.push_back({trimSlash(e.url) + "/wallet/getnowblock", "{}", keyHeaders(chain, e)});
  co_await probeAll(
      post, probes, timeout,
      [&](std::size_t i, const nlohmann::json& doc, long long ms) {
        results[i].ms = ms;
        // Walks block_header, raw_data, number one level at a time. Each member is checked before
        // it is read, because operator[] on a const JSON value must not be given a missing key.
        const auto* number = doc.is_object() ? &doc : nullptr;
        for (const char* member : {"block_header", "raw_data", "number"}) {
          if (!number || !number->is_object() || !number->contains(member)) {
            number = nullptr;
            break;
          }
          number = &(*number)[member];
        }
        if (!number || !number->is_number_integer()) return fail(i, "Endpoint returned no block");
        heads[i] = number->get<long long>();
        // Provisional: the comparisons below may take it back.
        results[i].ok = true;
      },
      fail);
  // One head has nothing to be compared with, so a lone answering endpoint stays ok on its answer
  // alone.
  if (heads.size() < 2) co_return results;

  long long lowest = heads.begin()->second, highest = lowest;
  for (const auto& [i, h] : heads) {
    lowest = std::min(lowest, h);
    highest = std::max(highest, h);
  }
  // Heads 5000 and 6001 are 1001 apart and fail. Every endpoint that gave a head is marked, since
  // the gap does not tell which one is on the wrong chain.
  if (highest - lowest > kMaxHeadGap) {
    for (const auto& [i, h] : heads) {
      results[i].ok = false;
      results[i].error = "Endpoints are on a different chain (head " + std::to_string(h) + ")";
    }
    co_return results;
  }

  // Heads of 5000 and 5040 give block 4900, which is asked of both.
  const long long settled = lowest - kSettledDepth;
  // Maps a block probe's position back to its endpoint. If endpoints 0 and 2 gave heads, probe 1
  // belongs to endpoint 2, so indexing the results by `k` would hit the wrong row.
  std::vector<std::size_t> answering;
  std::vector<Probe> blockProbes;
  for (const auto& [i, h] : heads) {
    answering.push_back(i);
    blockProbes.push_back({trimSlash(endpoints[i].url) + "/wallet/getblockbynum",
                           nlohmann::json{{"num", settled}}.dump(),
                           keyHeaders(chain, endpoints[i])});
  }
  // Failures of this round are dropped by the empty callback; an id absent from this map is how
  // the loop below notices them.
  std::map<std::size_t, std::string> ids;
  co_await probeAll(
      post, blockProbes, timeout,
      [&](std::size_t k, const nlohmann::json& doc, long long) {
        if (doc.is_object() && doc.contains("blockID") && doc["blockID"].is_string())
          ids[answering[k]] = doc["blockID"].get<std::string>();
      },
      [](std::size_t, std::string) {});

  // Comparing with the first id is enough to find any difference; with no ids it stays true and is
  // not consulted.
  bool allEqual = true;
  for (const auto& [i, id] : ids) allEqual = allEqual && id == ids.begin()->second;
  // A missing or uncompared id leaves `ok` true and uses `error` as a note, because the endpoint
  // did answer with a head. Only differing ids clear `ok`, and they do so for each endpoint that
  // gave one.
  for (std::size_t i : answering) {
    auto& r = results[i];
    auto id = ids.find(i);
    if (id == ids.end()) {
      r.error = "Could not read a settled block \xE2\x80\x94 chain unverified";
    } else if (ids.size() == 1) {
      r.identity = id->second;
      r.error = "Only one endpoint could be compared \xE2\x80\x94 chain unverified";
    } else if (!allEqual) {
      r.ok = false;
      r.identity = id->second;
      r.error = "Endpoints disagree \xE2\x80\x94 a different chain?";
    } else {
      r.identity = id->second;
    }
  }
  co_return results;
}

// Unset optionals are left out rather than written as null, and the ordered type keeps the members
// in the order added.
nlohmann::ordered_json endpointTestJson(const std::vector<EndpointTestResult>& results) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : results) {
    nlohmann::ordered_json j = {{"label", r.label}, {"url", r.url}, {"ok", r.ok}};
    if (r.ms) j["ms"] = *r.ms;
    if (r.identity) j["identity"] = *r.identity;
    if (r.error) j["error"] = *r.error;
    out.push_back(std::move(j));
  }
  return out;
}

// `trace` and `network` are references, so both must live until the awaitable finishes. The urls
// are collected first because the endpoints are moved into the test.
asio::awaitable<std::vector<EndpointTestResult>> runEndpointTestAction(
    RpcPost post, Tracer& trace, const domain::Network& network,
    std::vector<domain::Endpoint> endpoints) {
  std::string urls;
  for (const auto& e : endpoints) urls += (urls.empty() ? "" : ", ") + e.url;
  trace("rpc test " + network.chain + "/" + network.networkId + ": " + urls);
  auto results = co_await testEndpoints(std::move(post), network.chain, network.networkId,
                                        network.chainIdentity, std::move(endpoints));
  trace(endpointTestJson(results).dump());
  co_return results;
}

}  // namespace pv::app
