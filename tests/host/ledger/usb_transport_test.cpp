/*
 * Runs the ledger_* commands of a host against simulated Ledger devices and checks results, error
 * texts and log lines. The state that matters is one link: ledger_connect closes the old one and
 * opens a new one, an exchange takes it out while it runs and puts it back on success, and a
 * failure or timeout leaves none. The usual order is plug, connect, exchange; a further exchange
 * then shows whether the link survived.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/sim_rig.hpp"

namespace pv::test {
namespace {

constexpr const char* kAppNameApdu = "b001000000";
// Hex as ledger_exchange returns it: a leading 01, then fields preceded by their length, such as
// 05 for the five bytes after it, and the status word 9000 at the end. Later tests rely on this
// layout when they cut out a name from hex digit 4.
const std::string kDashboardAnswer =
    "01"
    "05"
    "424f4c4f53"
    "05"
    "322e342e32"
    "0100"
    "9000";

class UsbTransportTest : public ::testing::Test {
 protected:
  LedgerHost h;
  std::shared_ptr<sim::SimDevice> device = makeDevice();

  // Asked of the bus afresh, since a device can come back under a new path.
  std::string path() const { return h.hid->pathOf(*device); }
};

TEST_F(UsbTransportTest, ListShowsOnlyLedgerInterfaces) {
  EXPECT_EQ(h.ok("ledger_list"), json::array());
  h.hid->plug(device);
  // Shares 0xFFA0 with the Ledger entries but not the two numbers before it, so 0xFFA0 alone must
  // not admit an interface.
  h.hid->addForeignInterface({"/dev/hidraw-mouse", 0x046D, 0xC077, 0xFFA0, "Mouse"});
  h.hid->addForeignInterface({"/dev/hidraw-bare", 0x2C97, 0x5011, 0xFFA0, std::nullopt});
  // Bytes that are no UTF-8 become U+FFFD in the id.
  h.hid->addForeignInterface(
      {"/dev/hid\xff"
       "raw",
       0x2C97, 0x5011, 0xFFA0, "Nano S Plus"});
  EXPECT_EQ(h.ok("ledger_list"), json::parse(R"([
    {"id": "/dev/hidraw-bare", "name": "Ledger"},
    {"id": "/dev/hid\ufffdraw", "name": "Nano S Plus"},
    {"id": ")" + path() + R"(", "name": "Nano X"}])"));
  EXPECT_TRUE(h.log().empty()) << "listing opens nothing and logs nothing";
}

TEST_F(UsbTransportTest, ConnectChoosesTheDevice) {
  auto second = makeDevice();
  EXPECT_EQ(h.error("ledger_connect"), "No Ledger device found");
  EXPECT_EQ(h.error("ledger_connect", {{"deviceId", "/dev/gone"}}), "No Ledger device found");
  EXPECT_TRUE(h.logged("usb connect: No Ledger device found (attached=0)"));

  h.hid->plug(device);
  h.hid->plug(second);
  // A null deviceId counts as none given. With two Ledgers attached, neither a missing nor an
  // unknown id selects one; an exact path does.
  EXPECT_EQ(h.error("ledger_connect", {{"deviceId", nullptr}}), "multipleLedgers");
  EXPECT_EQ(h.error("ledger_connect", {{"deviceId", "/dev/stale"}}), "multipleLedgers");
  EXPECT_TRUE(h.logged("usb connect: multipleLedgers (attached=2)"));
  EXPECT_TRUE(h.logged("usb connect: requested=Some(\"/dev/stale\")"));
  EXPECT_EQ(h.ok("ledger_connect", {{"deviceId", h.hid->pathOf(*second)}}), h.hid->pathOf(*second));

  h.hid->unplug(*second);
  // A stale id is replaced by the only Ledger attached.
  EXPECT_EQ(h.ok("ledger_connect", {{"deviceId", "/dev/stale"}}), path());
  EXPECT_EQ(h.ok("ledger_connect"), path());
  EXPECT_TRUE(h.logged("usb connect: requested=None"));
  EXPECT_TRUE(h.logged("usb connect: transport open ok (id=" + path() + ")"));
  EXPECT_EQ(h.usb(kAppNameApdu), kDashboardAnswer);
}

TEST_F(UsbTransportTest, OpenIsTriedFiveTimes) {
  h.hid->plug(device);
  // Four refusals leave the fifth attempt to succeed; the five further down use up the attempts,
  // and the open failure's text then becomes part of the error.
  h.hid->failNextOpens(4);
  EXPECT_EQ(h.ok("ledger_connect"), path());
  EXPECT_TRUE(h.logged("usb open attempt 3 failed: Failed to open a device with path '" + path() +
                       "': Permission denied"));

  h.hid->failNextOpens(5);
  EXPECT_EQ(h.error("ledger_connect"),
            "No Ledger device found: Failed to open a device with path '" + path() +
                "': Permission denied");
  EXPECT_TRUE(h.logged("usb open attempt 4 failed: Failed to open a device with path '" + path() +
                       "': Permission denied"));
  // A connect starts by closing the link it had, even when it then fails.
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", kAppNameApdu}}), "Ledger not connected");
}

TEST_F(UsbTransportTest, ExchangeChecksItsInputBeforeTheLink) {
  // No device is plugged in, so the errors show how far the input got: digit count, then
  // characters, then the four-byte minimum, and the link last.
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", "b00100000"}}), "Odd number of digits");
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", "b0z1"}}), "Invalid character z at position 2");
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", "b001"}}), "APDU too short");
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", "b0010000"}}), "Ledger not connected");
}

TEST_F(UsbTransportTest, ExchangeCarriesAnyStatusWordAndLogsTheHeader) {
  h.hid->plug(device);
  const auto transcript = h.home.path() / "apdus.txt";
  device->recordTranscript(transcript);
  h.ok("ledger_connect");
  // Four bytes go out as five, with Lc 0.
  EXPECT_EQ(h.usb("B0010000"), kDashboardAnswer);
  EXPECT_TRUE(h.logged("usb send: apdu b0010000 (5 bytes)"));
  // No app open: a status word, not a failure.
  EXPECT_EQ(h.usb("e002000015058000002c8000003c800000000000000000000000"), "6511");
  EXPECT_TRUE(h.logged("usb send: apdu e0020000 (26 bytes)"));
  std::ifstream in(transcript);
  std::string first;
  std::getline(in, first);
  EXPECT_TRUE(first.starts_with("=> b001000000 <= ")) << first;
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(UsbTransportTest, ASecondExchangeDuringAPromptFindsNoLink) {
  h.hid->plug(device);
  device->startApp("Ethereum");
  device->setPromptDelay(2s);
  h.ok("ledger_connect");
  // Runs the first exchange on its own thread. The future waits in its destructor, so h outlives
  // the call even when an assertion below returns early.
  auto first = std::async(std::launch::async, [&] {
    return h.call("ledger_exchange",
                  {{"apduHex", "e002010015058000002c8000003c800000000000000000000000"}});
  });
  // Seeing the prompt proves that the first exchange has taken the link; without this wait the
  // second could get there first.
  ASSERT_TRUE(eventually([&] { return prompted(*device, "Review"); }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", kAppNameApdu}}), "Ledger not connected");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s)
      << "refused at once, not after the prompt";
  const auto answer = first.get();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.get<std::string>().ends_with("9000"));
  // The link went back into the state after the first exchange.
  EXPECT_EQ(h.usb(kAppNameApdu).substr(4, 16), "457468657265756d");
}

TEST(UsbTransportTimeout, AbandonsTheExchangeAndNeedsANewConnect) {
  auto timeouts = shortUsbTimeouts();
  // Far below the 1500 ms prompt delay, so the limit expires while the device is still busy with
  // the prompt.
  timeouts.exchangeLimit = 300ms;
  LedgerHost h(timeouts);
  auto device = makeDevice();
  h.hid->plug(device);
  device->startApp("Ethereum");
  device->setPromptDelay(1500ms);
  h.ok("ledger_connect");
  const std::string showAddress = "e002010015058000002c8000003c800000000000000000000000";
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", showAddress}}), "Ledger exchange timed out");
  EXPECT_TRUE(h.logged("usb exchange timed out (apdu 26 bytes)"));
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", kAppNameApdu}}), "Ledger not connected");
  EXPECT_FALSE(h.ok("ledger_usb_is_connected").get<bool>());

  // The user finishes with the abandoned prompt.
  ASSERT_TRUE(eventually([&] { return prompted(*device, "Decision"); }));
  // After this connect the app name must come back, not the late answer to the abandoned address
  // request.
  h.ok("ledger_connect");
  EXPECT_EQ(h.usb(kAppNameApdu).substr(4, 16), "457468657265756d");
}

TEST_F(UsbTransportTest, AppSwitchDropsTheLinkAndTheDeviceComesBackUnderANewPath) {
  h.hid->plug(device);
  const std::string before = h.ok("ledger_connect");
  EXPECT_EQ(h.usb("e0d8000008457468657265756d"), "9000");  // open "Ethereum"
  // The device re-enumerated: the old handle is dead, so the exchange fails and the link closes.
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", kAppNameApdu}}), "Ledger device: Io error");
  EXPECT_TRUE(h.logged("usb exchange failed: Ledger device: Io error (apdu 5 bytes)"));
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", kAppNameApdu}}), "Ledger not connected");

  std::this_thread::sleep_for(50ms);
  // The old path no longer exists; connect falls back to the one Ledger attached.
  const std::string after = h.ok("ledger_connect", {{"deviceId", before}});
  EXPECT_NE(after, before);
  EXPECT_EQ(h.usb(kAppNameApdu).substr(4, 16), "457468657265756d");
}

TEST_F(UsbTransportTest, IsConnectedMeansALinkIsHeldAndSomeLedgerIsAttached) {
  h.hid->plug(device);
  EXPECT_FALSE(h.ok("ledger_usb_is_connected").get<bool>());
  h.ok("ledger_connect");
  EXPECT_TRUE(h.ok("ledger_usb_is_connected").get<bool>());
  h.ok("ledger_disconnect");
  EXPECT_FALSE(h.ok("ledger_usb_is_connected").get<bool>());
  EXPECT_EQ(h.error("ledger_exchange", {{"apduHex", kAppNameApdu}}), "Ledger not connected");
  h.ok("ledger_connect");
  h.hid->unplug(*device);
  // No disconnect came before this: unplugging the last Ledger is enough to turn the answer to
  // false. Disconnecting twice afterwards must succeed too.
  EXPECT_FALSE(h.ok("ledger_usb_is_connected").get<bool>());
  h.ok("ledger_disconnect");
  h.ok("ledger_disconnect");
}

TEST(UsbTransportHidapi, WithoutHidDevicesNothingIsListed) {
  if (std::filesystem::exists("/dev/hidraw0")) GTEST_SKIP() << "this machine has HID devices";
  TempDir home;
  // Set before the host is built, so that its state goes to the temporary directory, and undone
  // after the host is gone, since locals are destroyed in reverse order.
  ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  host::Host h(std::make_unique<MemoryCredentialStore>(), std::make_unique<NoAuthenticator>());
  std::promise<host::CommandOutcome> p;
  h.dispatcher().call("ledger_list", json::object(),
                      [&](host::CommandOutcome o) { p.set_value(o); });
  const auto o = p.get_future().get();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value, json::array());
}

}  // namespace
}  // namespace pv::test
