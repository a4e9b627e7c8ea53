// The per-endpoint clients: keys on the wire, retry rules, and the client cache.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>

#include "app/chain/chain_clients.hpp"
#include "app/chain/chain_errors.hpp"
#include "app/core/https_client.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/app/chain/rpc_servers.hpp"

namespace pv::app {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using namespace std::chrono_literals;

// Puts single clients in front of local servers. Each test builds its own clients, because keys,
// waits and caps differ, while the servers last for the whole test. Request counts therefore run
// on from one step to the next, and the expected numbers are totals.
class EndpointClientsTest : public ::testing::Test {
 protected:
  domain::Endpoint endpoint(std::size_t server, std::optional<std::string> key = {}) {
    return {servers_.url(server), "A", std::move(key)};
  }
  // Answers `failures` with `status` (and Retry-After when given), then succeeds.
  void failThenAnswer(int failures, int status, std::string retryAfter = {}) {
    // Shared, because the handler outlives this call and an atomic cannot be copied into it.
    // fetch_sub returns the value before the subtraction: with failures = 2 the requests see 2, 1
    // and 0, so two fail and the third is answered.
    auto left = std::make_shared<std::atomic<int>>(failures);
    servers_.server(0).setHandler([=](const HttpRequest& r) {
      if (left->fetch_sub(1) > 0) {
        HttpResponse res{status, {}, "busy", {}};
        if (!retryAfter.empty()) res.headers.emplace_back("Retry-After", retryAfter);
        return res;
      }
      // Lets one helper serve both kinds of client: the EVM call gets a quantity, and any other
      // request gets a block object as the TRON calls expect.
      return test::methodOf(r) == "eth_chainId" ? test::rpcResult(r, "0x1")
                                                : HttpResponse::json(R"({"blockID":"00ab"})");
    });
  }
  std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    // Matches none of the expected messages, so a call that succeeds by mistake fails the
    // comparison and shows up as such.
    return "<no error>";
  }

  test::ChainRig core_;
  // The second server is the target that redirects name, and its request list has to stay empty.
  test::RpcServers servers_{2};
  HttpsClient http_;
};

TEST_F(EndpointClientsTest, EvmSendsTheKeyAsBearerAndReadsQuantities) {
  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcResult(r, "0xaa36a7"); });
  EvmRpcClient client(http_, endpoint(0, "k1"));
  // The quantity arrives as hex text: 0xaa36a7 is 11155111.
  EXPECT_EQ(core_.run(client.chainId()), 11155111u);
  const auto r = servers_.server(0).requests().at(0);
  EXPECT_EQ(r.header("authorization"), "Bearer k1");
  EXPECT_EQ(r.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["jsonrpc"], "2.0");
  EXPECT_EQ(body["method"], "eth_chainId");
  EXPECT_EQ(body["params"], nlohmann::json::array());

  EvmRpcClient keyless(http_, endpoint(0));
  core_.run(keyless.chainId());
  // Without a key the header is left out altogether, not sent with an empty token.
  EXPECT_EQ(servers_.server(0).requests().at(1).header("authorization"), std::nullopt);
}

TEST_F(EndpointClientsTest, EvmRetriesTransientFailuresThreeTimes) {
  EvmClientOptions fast;
  // Three waits mean three retries, so one call makes at most four requests. The totals below
  // follow from that: 4 for the first call, 4 more for the second, then 1 each for the two
  // failures that are final.
  fast.retryDelays = {1ms, 1ms, 1ms};
  EvmRpcClient client(http_, endpoint(0), fast);

  failThenAnswer(3, 503);
  EXPECT_EQ(core_.run(client.chainId()), 1u);
  EXPECT_EQ(servers_.server(0).requests().size(), 4u);

  failThenAnswer(4, 502);
  // All four attempts fail, and the caller gets the error of the last one, made of its status and
  // body.
  EXPECT_EQ(errorOf([&] { core_.run(client.chainId()); }), "HTTP 502: busy");
  EXPECT_EQ(servers_.server(0).requests().size(), 8u);

  failThenAnswer(1, 400);  // a refusal is not transient
  EXPECT_EQ(errorOf([&] { core_.run(client.chainId()); }), "HTTP 400: busy");
  EXPECT_EQ(servers_.server(0).requests().size(), 9u);

  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, 3, "execution reverted"); });
  try {
    core_.run(client.call("0x41675C099F32341bf84BFc5382aF534df5C7461a", "0x"));
    ADD_FAILURE();
  } catch (const JsonRpcError& e) {
    EXPECT_STREQ(e.what(), "execution reverted");
    EXPECT_EQ(e.code(), 3);
  }
  // An error inside a JSON-RPC answer is the node's reply to the call, so it is not retried and
  // the total goes from 9 to 10.
  EXPECT_EQ(servers_.server(0).requests().size(), 10u);
}

TEST_F(EndpointClientsTest, EvmWaitsWhatRetryAfterAsks) {
  // Retry-After counts seconds, so "1" asks for 1000 ms. The client keeps its default options,
  // whose first wait is shorter, so the elapsed time shows which of the two was used.
  failThenAnswer(1, 429, "1");
  EvmRpcClient client(http_, endpoint(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(core_.run(client.chainId()), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 950ms);  // not the 150 ms of our own
  EXPECT_EQ(servers_.server(0).requests().size(), 2u);
}

// A server that asks for a longer wait than a cross-checked read may be held up is given up on
// at once; within the cap its wish is honoured.
TEST_F(EndpointClientsTest, EvmGivesUpWhenRetryAfterExceedsTheCap) {
  // Each row pairs a header value with a cap. 999999 s is over eleven days and 1 s is more than
  // 500 ms, so both end after one request. 0 s is within the cap, so a second request is made and
  // answered.
  struct Case {
    const char* retryAfter;
    std::chrono::milliseconds cap;
    std::size_t requests;
    const char* error;  // nullptr: the retry answers
  } cases[] = {
      {"999999", EvmClientOptions{}.maxRetryAfter, 1, "HTTP 429: busy"},
      {"1", 500ms, 1, "HTTP 429: busy"},
      {"0", 500ms, 2, nullptr},
  };
  // The server's list keeps growing over the rows, so each row's share is a difference: the totals
  // run 1, 2, 4.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    failThenAnswer(1, 429, c.retryAfter);
    EvmClientOptions options;
    options.maxRetryAfter = c.cap;
    EvmRpcClient client(http_, endpoint(0), options);
    // Started with a future instead of core_.run, which would block for as long as the client
    // sleeps. This way the test can stop waiting and report the row.
    auto call = asio::co_spawn(core_.loop.context(), client.chainId(), asio::use_future);
    // Generous: only a client that sleeps what the server asked runs into it.
    ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << c.retryAfter << " was waited for";
    // get() rethrows what the call threw and can be used once per future, so a row takes just one
    // of the branches.
    if (c.error)
      EXPECT_EQ(errorOf([&] { call.get(); }), c.error) << c.retryAfter;
    else
      EXPECT_EQ(call.get(), 1u) << c.retryAfter;
    const auto requests = servers_.server(0).requests().size();
    EXPECT_EQ(requests - seen, c.requests) << c.retryAfter;
    seen = requests;
  }
}

// No client follows a redirect: a JSON-RPC POST has no business moving, and following one would
// hand the endpoint's key and the request to whichever host the answer names.
TEST_F(EndpointClientsTest, RedirectsAreNotFollowed) {
  // The statuses differ in what a following client would do: 301 and 302 are commonly turned into
  // a GET, while 307 and 308 repeat the POST with its body.
  for (int status : {301, 302, 307, 308}) {
    servers_.server(0).setHandler([this, status](const HttpRequest&) {
      return HttpResponse{status, {{"Location", servers_.url(1, "/elsewhere")}}, "moved", {}};
    });
    const std::string expected = "HTTP " + std::to_string(status) + ": moved";
    // With three short waits on offer, a redirect taken for a transient failure would quickly show
    // as extra requests in the count below.
    EvmRpcClient evm(http_, endpoint(0, "evm-key"), EvmClientOptions{10s, {1ms, 1ms, 1ms}});
    EXPECT_EQ(errorOf([&] { core_.run(evm.chainId()); }), expected);
    TronHttpClient tron(http_, endpoint(0, "tron-key"), TronClientOptions{10s, {1ms, 1ms, 1ms}});
    EXPECT_EQ(errorOf([&] { core_.run(tron.postWithRetry("wallet/getnowblock")); }), expected);
  }
  // Each once: a redirect is no transient failure.
  EXPECT_EQ(servers_.server(0).requests().size(), 8u);
  EXPECT_TRUE(servers_.server(1).requests().empty()) << "a request reached the redirect's target";
}

TEST_F(EndpointClientsTest, TronRetryRule) {
  TronClientOptions fast;
  fast.retryWaits = {1ms, 1ms, 1ms};
  // The URL ends in a slash on purpose: the target checked below shows that joining it with the
  // path does not double the slash.
  TronHttpClient client(http_, {servers_.url(0) + "/", "A", "tk"}, fast);

  failThenAnswer(1, 404);  // below 500 and not 429: final at once
  EXPECT_EQ(errorOf([&] {
              core_.run(client.postWithRetry("wallet/getblockbynum", {{"num", 5}}));
            }),
            "HTTP 404: busy");
  EXPECT_EQ(servers_.server(0).requests().size(), 1u);
  const auto first = servers_.server(0).requests().at(0);
  EXPECT_EQ(first.target, "/wallet/getblockbynum");
  // The parameters are the whole body, with no JSON-RPC envelope around them, and the key travels
  // in a TRON header instead of as a bearer token.
  EXPECT_EQ(first.body, R"({"num":5})");
  EXPECT_EQ(first.header("TRON-PRO-API-KEY"), "tk");

  failThenAnswer(2, 429);
  EXPECT_EQ(core_.run(client.postWithRetry("wallet/getnowblock"))["blockID"], "00ab");
  // The single 404 plus two failures and one answer make 4.
  EXPECT_EQ(servers_.server(0).requests().size(), 4u);

  failThenAnswer(4, 500);  // four attempts, then the last error
  EXPECT_EQ(errorOf([&] { core_.run(client.postWithRetry("wallet/getnowblock")); }),
            "HTTP 500: busy");
  EXPECT_EQ(servers_.server(0).requests().size(), 8u);

  failThenAnswer(1, 500);  // broadcasts and the like go once
  // post makes one attempt where postWithRetry would make four. After a failed answer the caller
  // cannot tell whether a broadcast took effect, so repeating it is not left to the client.
  EXPECT_THROW(core_.run(client.post("wallet/broadcasttransaction")), HttpStatusError);
  EXPECT_EQ(servers_.server(0).requests().size(), 9u);
}

TEST_F(EndpointClientsTest, SolanaGoesThroughTheHostWithItsHeadersAndCommitment) {
  servers_.server(0).setHandler([](const HttpRequest& r) {
    return test::rpcResult(r, {{"value", 42}});
  });
  // This client is built from the invoker, not from http_, so its requests take another route than
  // those of the EVM and TRON clients above.
  SolanaRpcClient client(core_.invoker, endpoint(0, "sk"));
  auto result = core_.run(client.requestWithCommitment(
      "getBalance", nlohmann::json::array({"11111111111111111111111111111111"})));
  EXPECT_EQ(result["value"], 42);
  const auto r = servers_.server(0).requests().at(0);
  const auto body = nlohmann::json::parse(r.body);
  // The commitment is added as the last parameter, behind those of the caller.
  EXPECT_EQ(
      body["params"],
      nlohmann::json::parse(R"(["11111111111111111111111111111111",{"commitment":"confirmed"}])"));
  EXPECT_EQ(r.header("authorization"), "Bearer sk");
  int contentTypes = 0;
  // Header names ignore case, so both spellings count. A total of two would mean that the header
  // was added twice on its way.
  for (const auto& [n, v] : r.headers) contentTypes += n == "content-type" || n == "Content-Type";
  EXPECT_EQ(contentTypes, 1);

  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, -32602, "Invalid param"); });
  EXPECT_EQ(errorOf([&] { core_.run(client.request("getAccountInfo")); }), "Invalid param");
  servers_.server(0).setHandler([](const HttpRequest&) {
    return HttpResponse{500, {}, "down", {}};
  });
  // The host route puts the reason phrase into the text, unlike the "HTTP 502: busy" form of the
  // direct clients.
  EXPECT_EQ(errorOf([&] { core_.run(client.request("getSlot")); }),
            "HTTP 500 Internal Server Error: down");
}

TEST_F(EndpointClientsTest, ClientsAreCachedByEveryEndpointUrlAndKey) {
  ChainClients clients(http_, core_.invoker);
  domain::Network n;
  n.chain = "evm";
  n.networkId = "1";
  n.endpoints = {{"https://a.rpc.test/", "PublicNode", {}}, {"https://b.rpc.test/", "dRPC", {}}};
  // Kept for the whole test, so later lookups can be compared with these clients by pointer. No
  // call is run on them, so the hosts need not exist.
  const auto first = clients.evm(n);
  EXPECT_EQ(clients.evm(n)[1].client, first[1].client);
  EXPECT_EQ(clients.evmPrimary(n), first[0].client);

  n.endpoints[0].label = "Custom 1";  // labels are read anew, clients kept
  EXPECT_EQ(clients.evm(n)[0].label, "Custom 1");
  EXPECT_EQ(clients.evm(n)[0].client, first[0].client);

  n.endpoints[1].apiKey = "k";  // a key change makes new clients
  const auto keyed = clients.evm(n);
  EXPECT_NE(keyed[1].client, first[1].client);
  // A new pointer alone would not show that the new key reached the client.
  EXPECT_EQ(keyed[1].client->endpoint().apiKey, "k");

  n.endpoints.pop_back();
  EXPECT_EQ(clients.evm(n).size(), 1u);
  // The network id is part of the key too. The lambda changes nothing else in its copy, so two
  // networks with the same endpoints still get separate entries.
  EXPECT_NE(ChainClients::cacheKey(n), ChainClients::cacheKey([&] {
              auto m = n;
              m.networkId = "56";
              return m;
            }()));
}

}  // namespace
}  // namespace pv::app
