/*
 * Checks how endpoints are asked which chain they serve and what verdict each one gets. EVM
 * endpoints give a chain id and Solana endpoints a genesis hash, each compared with an expected
 * value; TRON nodes are compared with one another, first by head height and then by the id of one
 * settled block. The fixture points testEndpoints at local servers and gets one result per
 * endpoint. The later tests run the same check from a save and from the test action, which also
 * writes trace lines.
 */
#include "app/chain/endpoint_test.hpp"

#include <gtest/gtest.h>

#include "app/chain/endpoint_settings.hpp"
#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/support/test_env.hpp"

namespace pv::app {
namespace {

using nlohmann::json;
using test::HttpRequest;
using test::HttpResponse;
using namespace std::chrono_literals;

// A TRON node with a head, and a settled block id (none: it cannot read one).
HttpResponse tronNode(const HttpRequest& r, long long head, std::optional<std::string> settledId) {
  if (r.target == "/wallet/getnowblock")
    return HttpResponse::json(json{{"block_header", {{"raw_data", {{"number", head}}}}}}.dump());
  if (r.target == "/wallet/getblockbynum" && settledId)
    return HttpResponse::json(json{{"blockID", *settledId}}.dump());
  // A block request without a settled id ends up here too. The HTTP answer is a success but holds
  // no blockID, which is how a node that cannot read the block looks.
  return HttpResponse::json("{}");
}

class EndpointTestTest : public ::testing::Test {
 protected:
  // Results keep the order of the servers, so results[i] belongs to server(i). identity is the
  // expected value where the network id cannot serve as one: Solana passes its genesis hash, while
  // EVM is compared with the id itself.
  std::vector<EndpointTestResult> test(std::string chain, std::string id,
                                       std::optional<std::string> identity, std::size_t endpoints,
                                       std::chrono::milliseconds timeout = 8s) {
    return core_.run(testEndpoints(rpcPostVia(core_.invoker), std::move(chain), std::move(id),
                                   std::move(identity), servers_.endpoints(endpoints), timeout));
  }
  void tron(std::size_t server, long long head, std::optional<std::string> settledId) {
    // Replaces the server's earlier handler, so a test can change one node and leave the others as
    // they were.
    servers_.server(server).setHandler(
        [=](const HttpRequest& r) { return tronNode(r, head, settledId); });
  }

  test::ChainRig core_;
  test::RpcServers servers_{3};
};

TEST_F(EndpointTestTest, EvmChainIdIsTheIdentity) {
  servers_.server(0).setHandler([](const HttpRequest& r) { return test::rpcResult(r, "0x1"); });
  servers_.server(1).setHandler([](const HttpRequest& r) { return test::rpcResult(r, "0x38"); });
  // A JSON number where hex text is expected: it is a valid answer but gives no identity, so the
  // error differs from that of a wrong chain.
  servers_.server(2).setHandler([](const HttpRequest& r) { return test::rpcResult(r, 1); });
  auto results = test("evm", "1", {}, 3);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].identity, "1");
  EXPECT_TRUE(results[0].ms.has_value());
  EXPECT_EQ(results[0].label, "A");
  EXPECT_EQ(results[0].url, servers_.url(0));
  EXPECT_FALSE(results[1].ok);
  // 0x38 is 3 × 16 + 8 = 56, and the message shows the decimal form.
  EXPECT_EQ(results[1].error, "Serves a different chain (chain 56)");
  EXPECT_EQ(results[2].error, "Endpoint returned no chain identity");
  EXPECT_EQ(results[2].identity, std::nullopt);
  const auto body = json::parse(servers_.server(0).requests().at(0).body);
  // The test request has no params member, while EvmRpcClient sends an empty array for the same
  // method.
  EXPECT_EQ(body, json::parse(R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId"})"));
}

TEST_F(EndpointTestTest, FailuresOfOneEndpointStayWithIt) {
  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, -32601, "method not found"); });
  servers_.server(1).setHandler([](const HttpRequest&) {
    return HttpResponse{404, {}, "nope", {}};
  });
  servers_.server(2).setHandler([](const HttpRequest& r) {
    auto res = test::rpcResult(r, "0x1");
    // Well past the 300 ms passed below, which is also the limit that the error text names.
    res.delay = 3s;
    return res;
  });
  auto results = test("evm", "1", {}, 3, 300ms);
  EXPECT_EQ(results[0].error, "method not found");
  EXPECT_EQ(results[1].error, "HTTP 404");
  EXPECT_EQ(results[2].error, "timed out after 300 ms");
  for (const auto& r : results) {
    EXPECT_FALSE(r.ok);
    // None of these failures reports a time, although the first two endpoints did answer.
    EXPECT_FALSE(r.ms.has_value());
  }
}

TEST_F(EndpointTestTest, SolanaGenesisHashAgainstTheCluster) {
  servers_.server(0).setHandler([](const HttpRequest& r) {
    return test::rpcResult(r, "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG");
  });
  servers_.server(1).setHandler([](const HttpRequest& r) {
    return test::rpcResult(r, "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d");
  });
  // "devnet" cannot be compared with a hash, so the expected genesis hash is passed along with it.
  auto results = test("solana", "devnet", "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG", 2);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[1].error,
            "Serves a different chain (cluster 5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d)");
  EXPECT_EQ(json::parse(servers_.server(0).requests().at(0).body)["method"], "getGenesisHash");
}

TEST_F(EndpointTestTest, TronHeadsThenSettledBlocks) {
  // The heads are at most 70004 − 69990 = 14 blocks apart, close enough to go on to the settled
  // block. Its number is counted from the lowest head, so that even the node furthest behind
  // should have it.
  tron(0, 70000, "00aa");
  tron(1, 70004, "00aa");
  tron(2, 69990, "00aa");
  auto agree = test("tron", "mainnet", {}, 3);
  for (const auto& r : agree) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.identity, "00aa");
    EXPECT_EQ(r.error, std::nullopt);
  }
  EXPECT_EQ(servers_.server(0).requests().at(1).body, R"({"num":69890})");  // lowest head − 100

  // Endpoint 0 now fails although its own answer has not changed: with two different ids nothing
  // tells which one is right. Endpoint 2 gives no id and stays ok with a warning, so error can be
  // set while ok is true.
  tron(1, 70004, "00bb");
  tron(2, 69990, std::nullopt);
  auto disagree = test("tron", "mainnet", {}, 3);
  EXPECT_FALSE(disagree[0].ok);
  EXPECT_EQ(disagree[1].identity, "00bb");
  EXPECT_EQ(disagree[1].error, "Endpoints disagree \xE2\x80\x94 a different chain?");
  EXPECT_TRUE(disagree[2].ok);
  EXPECT_EQ(disagree[2].error, "Could not read a settled block \xE2\x80\x94 chain unverified");

  // Only one id is left to look at. It is reported as the identity, but with nothing to compare it
  // to, the chain counts as unverified.
  tron(1, 70004, std::nullopt);
  auto alone = test("tron", "mainnet", {}, 2);
  EXPECT_TRUE(alone[0].ok);
  EXPECT_EQ(alone[0].identity, "00aa");
  EXPECT_EQ(alone[0].error, "Only one endpoint could be compared \xE2\x80\x94 chain unverified");

  // With one endpoint there is nothing to compare, so no settled block is asked for: the last
  // request is still the one for the head.
  auto single = test("tron", "mainnet", {}, 1);
  EXPECT_TRUE(single[0].ok);
  EXPECT_EQ(single[0].identity, std::nullopt);
  EXPECT_EQ(servers_.server(0).requests().back().target, "/wallet/getnowblock");
}

TEST_F(EndpointTestTest, TronHeadsFarApartMarkBothButDoNotRefuseTheSave) {
  // Both nodes would give the same settled id, so the failure comes from the heads alone, which
  // are 5000 blocks apart. The ids stay unread, as the missing identities below show.
  tron(0, 10000, "00aa");
  tron(1, 15000, "00aa");
  // A block header without a number gives no head, so this endpoint gets its own error and stays
  // out of the comparison.
  servers_.server(2).setHandler(
      [](const HttpRequest&) { return HttpResponse::json(R"({"block_header":{}})"); });
  auto results = test("tron", "mainnet", {}, 3);
  EXPECT_EQ(results[0].error, "Endpoints are on a different chain (head 10000)");
  EXPECT_EQ(results[1].error, "Endpoints are on a different chain (head 15000)");
  EXPECT_EQ(results[2].error, "Endpoint returned no block");
  for (const auto& r : results) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.identity, std::nullopt);
  }

  test::TempDir dir;
  LocalStore local(dir.path() / "local.json");
  PersistedState state(core_.loop.context(), core_.invoker, local);
  domain::NetworkTable table;
  // The same two nodes again, now tested as part of a save. They fail the test but name no
  // identity of another chain, and the rows are stored all the same.
  auto outcome = core_.run(saveEndpointSettings(
      state, table, rpcPostVia(core_.invoker), std::string("tron"), std::string("mainnet"),
      {{servers_.url(0), ""}, {servers_.url(1), ""}}, std::string()));
  EXPECT_EQ(outcome.status, EndpointSaveOutcome::Status::Saved);
  EXPECT_EQ(outcome.text, "TRON \xE2\x80\x94 Saved");
}

TEST_F(EndpointTestTest, TheTestActionWritesWhatItTestedAndFound) {
  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcResult(r, "0xaa36a7"); });
  domain::NetworkTable table;
  const auto& sepolia = *table.find("evm", "11155111");
  // The row with a URL keeps its own key, and the shared key has no effect while there are such
  // rows. The row without a URL is dropped together with its key.
  auto endpoints =
      endpointsToTest(table, sepolia, {{servers_.url(0), "key"}, {"", "x"}}, "ignored");
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0], (domain::Endpoint{servers_.url(0), "Custom 1", "key"}));
  auto results = core_.run(
      runEndpointTestAction(rpcPostVia(core_.invoker), core_.tracer, sepolia, endpoints));
  ASSERT_TRUE(results[0].ok);
  std::this_thread::sleep_for(200ms);  // trace lines are sent without waiting
  const auto traces = core_.host.traces();
  // One line before the test with what is asked, and one after it with the results.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "rpc test evm/11155111: " + servers_.url(0));
  // The time is measured, so the expected text takes it from the result. A field without a value
  // is left out, here the error.
  EXPECT_EQ(traces[1], R"([{"label":"Custom 1","url":")" + servers_.url(0) +
                           R"(","ok":true,"ms":)" + std::to_string(*results[0].ms) +
                           R"(,"identity":"11155111"}])");

  // No rows: the defaults, each with the defaults' key.
  auto defaults = endpointsToTest(table, sepolia, {}, " dk ");
  EXPECT_EQ(defaults.size(), 2u);
  // The shared key is trimmed before it is put on the endpoints: " dk " becomes "dk".
  for (const auto& e : defaults) EXPECT_EQ(e.apiKey, "dk");
}

}  // namespace
}  // namespace pv::app
