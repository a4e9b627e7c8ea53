/*
 * Runs PriceService against a local HTTPS server, with a clock the test moves by hand. A request
 * goes from tokenPrices through the fetch function given to the constructor into HttpsClient, and
 * the server's record shows what was asked. Prices are kept for a minute, so requests are counted
 * as well as prices compared. fiatValue is checked apart from this, with a plain map of prices.
 */
#include "app/domain/prices.hpp"

#include <gtest/gtest.h>

#include "app/core/https_client.hpp"
#include "app/domain/registry_tokens.hpp"
#include "tests/support/core_rig.hpp"
#include "tests/support/https_test_server.hpp"

namespace pv::domain {
namespace {

using test::HttpRequest;
using test::HttpResponse;

// A stand-in for the public price service, answering the two request shapes.
HttpResponse priceService(const HttpRequest& r) {
  // The answers leave prices out in different ways: binancecoin has an entry without usd, one
  // Ethereum contract asked for is absent, and the TRON contract request gets a 429.
  if (r.target.starts_with("/api/v3/simple/price?"))
    return HttpResponse::json(
        R"({"ethereum":{"usd":3000.5},"tron":{"usd":0.25},"binancecoin":{}})");
  if (r.target.starts_with("/api/v3/simple/token_price/ethereum?"))
    return HttpResponse::json(R"({"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48":{"usd":1.0}})");
  if (r.target.starts_with("/api/v3/simple/token_price/tron?")) return {429, {}, "slow down", {}};
  return HttpResponse::json("{}");
}

class PricesTest : public ::testing::Test {
 protected:
  PricesTest()
      : prices_(
            [this](std::string url, std::vector<std::pair<std::string, std::string>> headers)
                -> asio::awaitable<PriceAnswer> {
              app::HttpsRequest req;
              req.method = "GET";
              req.url = std::move(url);
              req.headers = std::move(headers);
              auto res = co_await http_.send(std::move(req));
              co_return PriceAnswer{static_cast<int>(res.status), std::move(res.body)};
            },
            "https://prices.rpc.test:" + std::to_string(server_.port()) + "/api/v3/",
            [this] { return now_; }) {}

  std::map<std::string, double> ask(std::vector<Token> tokens) {
    return core_.run(prices_.tokenPrices(std::move(tokens)));
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

  // Members are built in this order and destroyed in reverse. network_ and prices_ need the port
  // of server_, so it comes before them; prices_ is last, so http_ and now_, which its functions
  // use through this, outlive it.
  test::CoreRig core_;
  test::HttpsTestServer server_{priceService};
  test::TestNetwork network_{{{"prices.rpc.test", server_.port()}}};
  app::HttpsClient http_;
  // Starts at the real time and then moves just when a test adds to it.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  PriceService prices_;
};

TEST_F(PricesTest, TwoAsksWithinAMinuteMakeOneRequestOfEachShape) {
  const auto eth = defaultTokens("1");
  // Eight tokens need three requests. The native tokens of Ethereum and Arbitrum share the id
  // ethereum, the Sepolia token is not asked for, and contracts take one request per chain.
  std::vector<Token> asked = {eth[0],
                              eth[1],
                              eth[2],
                              defaultTokens("42161")[0],
                              defaultTokens("mainnet")[0],
                              defaultTokens("mainnet")[1],
                              defaultTokens("56")[0],
                              defaultTokens("11155111")[0]};
  const auto first = ask(asked);
  // Four of the eight get a price, and the 429 does not lose the others. Contract addresses are
  // sent in mixed case but are lower case in these keys.
  EXPECT_EQ(first, (std::map<std::string, double>{
                       {"evm:1:native", 3000.5},
                       {"evm:42161:native", 3000.5},
                       {"evm:1:0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", 1.0},
                       {"tron:mainnet:native", 0.25}}));
  EXPECT_EQ(
      targets(),
      (std::vector<std::string>{
          "/api/v3/simple/price?ids=ethereum,tron,binancecoin&vs_currencies=usd",
          "/api/v3/simple/token_price/ethereum?contract_addresses="
          "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48,0xdAC17F958D2ee523a2206206994597C13D831ec7"
          "&vs_currencies=usd",
          "/api/v3/simple/token_price/tron?contract_addresses=TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"
          "&vs_currencies=usd"}));
  EXPECT_EQ(server_.requests()[0].header("accept"), "application/json");

  // Within the minute only what had no price is asked again: never a testnet token.
  now_ += std::chrono::seconds(59);
  // The service now knows no price, so what still comes back can only be a kept one.
  server_.setHandler([](const HttpRequest&) { return HttpResponse::json("{}"); });
  EXPECT_EQ(ask({eth[0], eth[1]}), (std::map<std::string, double>{
                                       {"evm:1:native", 3000.5},
                                       {"evm:1:0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", 1.0}}));
  EXPECT_EQ(server_.requests().size(), 3u);

  now_ += std::chrono::seconds(2);
  EXPECT_TRUE(ask({eth[0]}).empty());  // stale, asked again, and the service no longer knows it
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST(FiatValue, RawOverDecimalsTimesPrice) {
  const auto usdc = defaultTokens("1")[1];
  const std::map<std::string, double> prices = {{tokenKey(usdc), 0.5}};
  // At six decimals 1500000 raw units are 1.5, and times 0.5 that is 0.75. A negative amount keeps
  // its sign, and a token without a price gives no value rather than zero.
  EXPECT_DOUBLE_EQ(*fiatValue(usdc, 1500000, prices), 0.75);
  EXPECT_DOUBLE_EQ(*fiatValue(usdc, 5, prices), 0.0000025);
  EXPECT_DOUBLE_EQ(*fiatValue(usdc, UnboundedInt::fromDecimal("-2000000"), prices), -1.0);
  EXPECT_EQ(fiatValue(defaultTokens("1")[2], 1, prices), std::nullopt);
}

}  // namespace
}  // namespace pv::domain
