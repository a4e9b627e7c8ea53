/*
 * Sends requests to a PageApi as JSON text and checks the JSON text that comes back. The fixture
 * registers one operation with two required strings and an optional one; its handler counts its
 * runs and echoes the name, so a test can tell whether a request got that far. Requests that fit
 * the declaration must reach the handler, while misfits and an unregistered name must get an exact
 * message with the count still at zero.
 */
#include "app/api/page_api.hpp"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/app_loop.hpp"

namespace pv::api {
namespace {

using nlohmann::json;

class PageApiTest : public ::testing::Test {
 protected:
  PageApiTest() {
    api.add("vaults.rename", {{"vaultId", ArgType::Text}, {"name", ArgType::Text}, {"note", ArgType::OptionalText}},
            [this](json args) -> asio::awaitable<json> {
              ++ran;
              co_return args["name"];
            });
  }
  json request(const json& message) {
    // get() blocks until the callback has set the text, so a request that is never answered hangs
    // the test instead of failing it.
    std::promise<std::string> answer;
    api.request(message.dump(), [&](const std::string& text) { answer.set_value(text); });
    return json::parse(answer.get_future().get());
  }

  // Must stay above api, whose initializer takes this loop's executor: members are built in
  // declaration order.
  test::AppLoop loop;
  PageApi api{loop.executor()};
  int ran = 0;
};

TEST_F(PageApiTest, DeclaredArgumentsReachTheOperation) {
  auto answer = request({{"id", 7}, {"op", "vaults.rename"}, {"args", {{"vaultId", "v"}, {"name", "Ops"}}}});
  EXPECT_EQ(answer, json({{"id", 7}, {"ok", true}, {"result", "Ops"}}));
  answer = request({{"id", 8}, {"op", "vaults.rename"}, {"args", {{"vaultId", "v"}, {"name", "A"}, {"note", nullptr}}}});
  EXPECT_TRUE(answer["ok"]);
  EXPECT_EQ(ran, 2);
}

TEST_F(PageApiTest, ArgumentsThatDoNotFitAreRefusedBeforeAnyWork) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::array({1}), "invalid args for operation `vaults.rename`: expected an object"},
      {{{"vaultId", "v"}}, "invalid args `name` for operation `vaults.rename`: missing"},
      {{{"vaultId", "v"}, {"name", 5}}, "invalid args `name` for operation `vaults.rename`: expected a string"},
      {{{"vaultId", "v"}, {"name", "n"}, {"note", 1}},
       "invalid args `note` for operation `vaults.rename`: expected a string or null"},
      {{{"vaultId", "v"}, {"name", "n"}, {"vaultid", "w"}},
       "invalid args for operation `vaults.rename`: unknown key `vaultid`"},
  };
  for (const auto& c : cases) {
    const auto answer = request({{"id", 1}, {"op", "vaults.rename"}, {"args", c.args}});
    EXPECT_FALSE(answer["ok"]) << c.args;
    EXPECT_EQ(answer["error"]["message"], c.error) << c.args;
  }
  EXPECT_EQ(request({{"id", 2}, {"op", "vaults.erase"}})["error"]["message"], "unknown operation: vaults.erase");
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace pv::api
