/*
 * Runs cross-checked reads against local RPC servers and pins what comes back: the agreed value, a
 * DivergingResultsError or a QuorumError. The fixture describes a network made of those servers,
 * gets one client per endpoint from ChainClients, and runs the read coroutine to its end on the
 * rig's loop. A server answers through its handler, so handlers have to be set before the read
 * that depends on them. The closing test needs no network: it pins the text form that values take,
 * which is also the form shown in divergence errors.
 */
#include "app/chain/cross_check.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/chain/chain_clients.hpp"
#include "app/core/https_client.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/app/chain/rpc_servers.hpp"

namespace pv::app {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using namespace std::chrono_literals;

// The two results share their first 32-byte word and differ in the second, so a comparison that
// stopped early would take them for equal.
const std::string kOwnersAB = "0x" + std::string(64, 'a') + std::string(64, 'b');
const std::string kOwnersAC = "0x" + std::string(64, 'a') + std::string(64, 'c');

class CrossCheckTest : public ::testing::Test {
 protected:
  CrossCheckTest() {
    ChainClientOptions o;
    // Keeps the failing cases quick: a server that never answers in time costs four attempts of
    // 500 ms and three waits of 10 ms, about 2 s.
    o.evm.timeout = 500ms;
    o.evm.retryDelays = {10ms, 10ms, 10ms};
    clients_ = std::make_unique<ChainClients>(http_, core_.invoker, o);
  }

  void answerCall(std::size_t server, std::string result) {
    // The handler runs after this method has returned, so it holds its own copy of the string.
    servers_.server(server).setHandler(
        [result](const HttpRequest& r) { return test::rpcResult(r, result); });
  }

  domain::Network network(std::size_t endpoints) {
    domain::Network n;
    n.chain = "evm";
    n.networkId = "1";
    n.name = "Ethereum";
    // Servers are taken from index 0 upwards and labelled in that order; the expected error texts
    // rely on server 0 being A and server 1 being B.
    n.endpoints = servers_.endpoints(endpoints);
    return n;
  }

  // The owners of a Safe, read from every endpoint.
  std::string readOwners(std::size_t endpoints) {
    auto n = network(endpoints);
    return core_.run(crossCheckedRead<std::string>(
        clients_->evm(n), [](EvmRpcClient& c) -> asio::awaitable<std::string> {
          co_return co_await c.call("0x41675C099F32341bf84BFc5382aF534df5C7461a", "0xa0e67e2b");
        }));
  }

  // Runs f and returns the exception of type E by value, so a test can look at its fields. An
  // exception of another type passes through and fails the test. If nothing is thrown there is no
  // E to return, so the failure is recorded and a logic_error ends the test.
  template <class E>
  E failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const E& e) {
      return e;
    }
    ADD_FAILURE() << "expected a failure";
    throw std::logic_error("no failure");
  }

  // The order matters: clients_ is built from core_ and http_, and as the last member it is
  // destroyed before them.
  test::ChainRig core_;
  test::RpcServers servers_;
  HttpsClient http_;
  std::unique_ptr<ChainClients> clients_;
};

TEST_F(CrossCheckTest, AgreeingEndpointsGiveTheFirstAnswer) {
  for (std::size_t i = 0; i < 3; ++i) answerCall(i, kOwnersAB);
  EXPECT_EQ(readOwners(3), kOwnersAB);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(servers_.server(i).requests().size(), 1u);
}

TEST_F(CrossCheckTest, OneDifferentAnswerFailsWithEveryAnswerListed) {
  answerCall(0, kOwnersAB);
  answerCall(1, kOwnersAC);
  auto e = failure<DivergingResultsError>([&] { readOwners(2); });
  EXPECT_STREQ(e.what(), "RPC endpoints returned diverging results");
  ASSERT_EQ(e.answers().size(), 2u);
  EXPECT_EQ(e.answers()[0].endpoint, "A");
  // Answers are kept as JSON text, hence the quotes around a string value.
  EXPECT_EQ(e.answers()[0].value, "\"" + kOwnersAB + "\"");
  EXPECT_EQ(e.answers()[1].value, "\"" + kOwnersAC + "\"");
  EXPECT_EQ(crossCheckFailureText(e),
            "diverging: A=\"" + kOwnersAB + "\" | B=\"" + kOwnersAC + "\"");
}

TEST_F(CrossCheckTest, DivergenceIsReportedBeforeTheQuorum) {
  answerCall(0, kOwnersAB);
  answerCall(1, kOwnersAC);
  servers_.server(2).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, -32000, "header not found"); });
  auto e = failure<DivergingResultsError>([&] { readOwners(3); });
  // Three endpoints were asked, but the one that returned an error is not among the answers. Two
  // answers out of three would be enough if they agreed, so the difference between them decides
  // the outcome.
  EXPECT_EQ(e.answers().size(), 2u);
}

TEST_F(CrossCheckTest, OneTimingOutOfThreeIsToleratedWhenTwoAgree) {
  answerCall(0, kOwnersAB);
  answerCall(1, kOwnersAB);
  servers_.server(2).setHandler([](const HttpRequest& r) {
    auto res = test::rpcResult(r, kOwnersAC);
    // Far past the 500 ms time-out, so this different answer must never count. If it did, the read
    // would end in a divergence instead of agreement.
    res.delay = 5s;
    return res;
  });
  EXPECT_EQ(readOwners(3), kOwnersAB);
  EXPECT_EQ(servers_.server(2).requests().size(), 4u);  // a time-out is retried three times
}

TEST_F(CrossCheckTest, TooFewAnswersFailWithTheQuorumError) {
  answerCall(0, kOwnersAB);
  servers_.server(1).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, -32000, "header not found"); });
  auto e = failure<QuorumError>([&] { readOwners(2); });
  EXPECT_STREQ(e.what(),
               "Only 1 of 2 RPC endpoints answered \xE2\x80\x94 not enough to cross-check: B "
               "(header not found)");
  EXPECT_EQ(e.answered(), 1u);
  EXPECT_EQ(e.configured(), 2u);
  EXPECT_EQ(crossCheckFailureText(e), "quorum 1/2: B: header not found");

  // Only A changes; B keeps failing with its earlier handler. Now nobody answers, and both reasons
  // are listed in endpoint order.
  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, 3, "execution reverted"); });
  auto none = failure<QuorumError>([&] { readOwners(2); });
  EXPECT_STREQ(none.what(),
               "Only 0 of 2 RPC endpoints answered \xE2\x80\x94 not enough to cross-check: "
               "A (execution reverted), B (header not found)");
}

TEST_F(CrossCheckTest, ASingleEndpointIsTrustedAsIs) {
  answerCall(0, kOwnersAC);
  EXPECT_EQ(readOwners(1), kOwnersAC);
  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcError(r, 3, "execution reverted"); });
  // A single endpoint needs no second opinion, but it still has to answer: 0 of 1 is a quorum
  // failure like any other.
  EXPECT_STREQ(failure<QuorumError>([&] { readOwners(1); }).what(),
               "Only 0 of 1 RPC endpoints answered \xE2\x80\x94 not enough to cross-check: A "
               "(execution reverted)");
}

TEST_F(CrossCheckTest, DecodedValuesAreComparedWithBigIntegersAsDecimalText) {
  // The same balance written two ways agrees once decoded.
  servers_.server(0).setHandler(
      [](const HttpRequest& r) { return test::rpcResult(r, "0x10000000000000000000"); });
  // The extra leading zero changes the text but not the number: both are 16^19, that is 2^76, or
  // 75557863725914323419136. Comparing the raw answers would report a divergence.
  servers_.server(1).setHandler(
      [](const HttpRequest& r) { return test::rpcResult(r, "0x010000000000000000000"); });
  auto n = network(2);
  auto balance = core_.run(crossCheckedRead<codec::U256>(clients_->evm(n), [](EvmRpcClient& c) {
    return c.getBalance("0x41675C099F32341bf84BFc5382aF534df5C7461a");
  }));
  EXPECT_EQ(codec::toDecimal(balance), "75557863725914323419136");

  // One more than the other balance. As doubles both would round to 2^76 and the difference would
  // vanish, which is why such values are compared as decimal text.
  servers_.server(1).setHandler(
      [](const HttpRequest& r) { return test::rpcResult(r, "0x10000000000000000001"); });
  auto e = failure<DivergingResultsError>([&] {
    core_.run(crossCheckedRead<codec::U256>(clients_->evm(n), [](EvmRpcClient& c) {
      return c.getBalance("0x41675C099F32341bf84BFc5382aF534df5C7461a");
    }));
  });
  EXPECT_EQ(e.answers()[0].value, "\"75557863725914323419136\"");
  EXPECT_EQ(e.answers()[1].value, "\"75557863725914323419137\"");
}

TEST_F(CrossCheckTest, EveryEndpointIsAskedAtTheSameTime) {
  // Each endpoint answers only once all three requests are in; a one-by-one read would fail.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    servers_.server(i).setHandler([&](const HttpRequest& r) {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // Waiting releases the mutex, so the other handlers can get in and count themselves. The
      // third finds the count already at 3 and returns at once.
      if (!cv.wait_for(lock, 3s, [&] { return arrived >= 3; }))
        return test::rpcError(r, -32000, "alone");
      return test::rpcResult(r, kOwnersAB);
    });
  }
  ChainClientOptions o;
  // Longer than the 3 s a handler may hold its request, so a one-by-one read would fail with the
  // handlers' own error and not with a client time-out.
  o.evm.timeout = 5s;
  ChainClients patient(http_, core_.invoker, o);
  auto n = network(3);
  EXPECT_EQ(core_.run(crossCheckedRead<std::string>(
                patient.evm(n),
                [](EvmRpcClient& c) {
                  return c.call("0x41675C099F32341bf84BFc5382aF534df5C7461a", "0x");
                })),
            kOwnersAB);
}

TEST(CrossCheckJson, UnboundedIntegersAreWrittenAsDecimalText) {
  EXPECT_EQ(CrossCheckSerialiser{}(codec::U256(1) << 200),
            "\"1606938044258990275541962092341162602522202993782792835301376\"");
  EXPECT_EQ(CrossCheckSerialiser{}(std::vector<domain::UnboundedInt>{5, -7}), R"(["5","-7"])");
  EXPECT_EQ(CrossCheckSerialiser{}(std::optional<std::string>{}), "null");
  // A plain int stays a JSON number, while the unbounded integers above become quoted text. A pair
  // is written as an array of two.
  EXPECT_EQ(CrossCheckSerialiser{}(std::pair<int, std::string>{3, "x"}), R"([3,"x"])");
}

}  // namespace
}  // namespace pv::app
