// The Devices screen's operations that need no Ledger: the known Bluetooth devices and the
// arguments a connect is refused for.

#include <gtest/gtest.h>

#include "app/core/persisted_state.hpp"
#include "tests/support/app_with_document.hpp"

namespace pv::app {
namespace {

using nlohmann::json;

using DevicesApiTest = test::AppWithDocument;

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
