// The Devices screen's operations that need no Ledger: the known Bluetooth devices and the
// arguments a connect is refused for.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/core/persisted_state.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/support/test_env.hpp"

namespace pv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class DevicesApiTest : public ::testing::Test {
 protected:
  void start(const json& document) {
    host.stored = document.dump();
    app = std::make_unique<App>(host, App::Options{dir.path() / "preferences.json", std::chrono::minutes(1)});
    ASSERT_TRUE(test::onLoop(app->loop(), [&]() -> asio::awaitable<bool> { co_return co_await app->lock().unlock("r"); }));
    for (int i = 0; i < 400 && !app->persisted().loaded(); ++i) std::this_thread::sleep_for(5ms);
  }
  json call(const std::string& op, json args = json::object()) {
    std::promise<std::string> answer;
    app->pageApi().request(json{{"id", 1}, {"op", op}, {"args", std::move(args)}}.dump(),
                           [&](const std::string& text) { answer.set_value(text); });
    return json::parse(answer.get_future().get());
  }
  test::TempDir dir;
  test::FakeHost host;
  std::unique_ptr<App> app;
};

TEST_F(DevicesApiTest, ForgettingADeviceKeepsTheOtherKnownOnes) {
  const json a = {{"id", "C0:FF:EE:00:00:0A"}, {"name", "Ledger A"}, {"pairedAt", 1}};
  const json b = {{"id", "C0:FF:EE:00:00:0B"}, {"name", "Ledger B"}, {"pairedAt", 2}};
  start({{keys::kBleDevices, json::array({a, "not a device", b}).dump()}});
  EXPECT_EQ(call("devices.known")["result"], json::array({a, b}));
  EXPECT_TRUE(call("devices.forget", {{"id", a["id"]}})["ok"]);
  EXPECT_EQ(call("devices.known")["result"], json::array({b}));
  EXPECT_EQ(call("devices.current")["result"], nullptr);
}

TEST_F(DevicesApiTest, AConnectNamesItsTransport) {
  start(json::object());
  const auto reply = call("devices.connect", {{"kind", "wifi"}, {"id", "x"}, {"name", "Ledger"}});
  EXPECT_EQ(reply["error"]["message"], "kind must be \"usb\" or \"ble\"");
}

}  // namespace
}  // namespace pv::app
