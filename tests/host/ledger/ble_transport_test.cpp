/*
 * Exercises the ledger_ble commands end to end: the host runs its real transport against simulated
 * peripherals that front a simulated device. Tests add peripherals to the rig, call commands
 * through it, then check the answer, the trace log and what the peripheral saw. An exchange needs
 * a successful connect first, and a failed exchange ends the session. Delays in the simulator are
 * set against shortened timeouts, so several tests depend on which of the two runs out first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/sim_rig.hpp"

namespace pv::test {
namespace {

// Five bytes in hex, so it fits into a single frame at the usual MTU.
constexpr const char* kAppNameApdu = "b001000000";

// By default a peripheral advertises the Ledger service and uses profile 0; tests override only
// what they are about.
sim::BlePeripheralOptions peripheral(std::string id, std::optional<std::string> name,
                                     bool service = true, int profile = 0) {
  sim::BlePeripheralOptions o;
  o.id = std::move(id);
  o.localName = std::move(name);
  o.advertiseService = service;
  o.profile = profile;
  return o;
}

class BleTransportTest : public ::testing::Test {
 protected:
  LedgerHost h;
  std::shared_ptr<sim::SimDevice> device = makeDevice();
};

TEST(BleNoAdapter, EveryWayInSaysSo) {
  TempDir home;
  ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  // The false makes a backend without an adapter, so the host is put together by hand here and not
  // taken from the fixture.
  host::LedgerBackends backends{std::make_shared<sim::SimHidBackend>(),
                                std::make_shared<sim::SimBleBackend>(false),
                                {},
                                shortBleTimeouts()};
  host::Host host(std::make_unique<MemoryCredentialStore>(), std::make_unique<NoAuthenticator>(),
                  backends);
  for (const char* command : {"ledger_ble_scan", "ledger_ble_connect"}) {
    std::promise<host::CommandOutcome> p;
    host.dispatcher().call(command, json::object(),
                           [&](host::CommandOutcome o) { p.set_value(o); });
    // Waiting inside the loop keeps the promise alive until the callback, which holds it by
    // reference, has set it.
    EXPECT_EQ(p.get_future().get().error, "No Bluetooth adapter") << command;
  }
}

TEST(BleNoAdapter, BlueZWithoutASystemBusHasNoAdapter) {
  // With a system bus running, a real adapter could turn up and the result would depend on the
  // machine.
  if (std::filesystem::exists("/run/dbus/system_bus_socket"))
    GTEST_SKIP() << "a system bus is running";
  EXPECT_TRUE(host::makeBluezBackend()->adapters().empty());
}

TEST_F(BleTransportTest, ScanListsLedgersByServiceOrName) {
  h.bluetooth->add(device, peripheral("AA:01", "Nano X 1A2B"));
  h.bluetooth->add(makeDevice(), peripheral("AA:02", std::nullopt));
  h.bluetooth->add(makeDevice(), peripheral("AA:03", "NANO S+", false));
  h.bluetooth->addBystander(peripheral("AA:04", "Headphones", false));
  // AA:02 is listed by its service although it has no name, AA:03 by its name although it lacks
  // the service. The bystander has neither and is left out.
  EXPECT_EQ(h.ok("ledger_ble_scan"), json::parse(R"([
    {"id": "AA:01", "name": "Nano X 1A2B"},
    {"id": "AA:02", "name": "Ledger"},
    {"id": "AA:03", "name": "NANO S+"}])"));
}

TEST_F(BleTransportTest, ConnectSearchOutcomes) {
  EXPECT_EQ(h.error("ledger_ble_connect"),
            "No Ledger found over Bluetooth (is it unlocked, with Bluetooth enabled?)");
  EXPECT_TRUE(h.logged("ble scan: 0 ledger(s) discovered"));
  // Asking for a particular device gives a different text from finding none at all.
  EXPECT_EQ(h.error("ledger_ble_connect", {{"deviceId", "AA:09"}}),
            "Selected Ledger not found over Bluetooth — unlock it and keep its screen on");

  h.bluetooth->add(device, peripheral("AA:01", "Nano X 1A2B"));
  auto late = peripheral("AA:02", "Stax", true, 2);
  late.discoveryDelay = 15ms;  // shows up while the connect waits for a second device
  h.bluetooth->add(makeDevice(), late);
  // A null id means any Ledger. With two in reach the host refuses to pick one, and the next call
  // settles it by naming AA:02.
  EXPECT_EQ(h.error("ledger_ble_connect", {{"deviceId", nullptr}}), "multipleLedgers");
  EXPECT_TRUE(h.logged("ble scan: 2 ledger(s) discovered"));
  EXPECT_EQ(h.ok("ledger_ble_connect", {{"deviceId", "AA:02"}}), "AA:02");
  EXPECT_TRUE(h.logged("ble connect: requested=Some(\"AA:02\")"));
  EXPECT_TRUE(
      h.logged("ble profile matched: notify=13d63400-2c97-6004-0001-4c6564676572 "
               "write=13d63400-2c97-6004-0002-4c6564676572"));
  EXPECT_TRUE(h.logged("ble mtu negotiated: 153"));
  EXPECT_TRUE(h.logged("ble connect ok (incl. MTU, id=AA:02)"));

  // The missing device is asked for again, but now the scan breaks off by itself, which must not
  // be reported as a device that was not found.
  h.bluetooth->endScansUnexpectedly(true);
  EXPECT_EQ(h.error("ledger_ble_connect", {{"deviceId", "AA:09"}}),
            "Bluetooth scan ended unexpectedly");
}

TEST_F(BleTransportTest, SetUpFailures) {
  // Its service is advertised, so the search finds it; the failure comes only after connecting,
  // when profile 3 matches nothing the host knows.
  auto newer = h.bluetooth->add(device, peripheral("AA:01", "Ledger Gen5", true, 3));
  EXPECT_EQ(h.error("ledger_ble_connect"),
            "No Ledger BLE service profile matched (unsupported device generation?)");
  EXPECT_TRUE(
      h.logged("ble connect_inner failed: No Ledger BLE service profile matched (unsupported "
               "device generation?)"));
  EXPECT_FALSE(newer->isConnected()) << "a failed set-up drops the link";

  auto silent = h.bluetooth->add(makeDevice(), peripheral("AA:02", "Nano X"));
  silent->setAnswersMtu(false);
  EXPECT_EQ(h.error("ledger_ble_connect", {{"deviceId", "AA:02"}}),
            "Ledger did not answer the MTU handshake");

  silent->setAnswersMtu(true);
  // Longer than the connect limit of the shortened timeouts, so the command answers while the
  // set-up is still under way.
  silent->setConnectDelay(1500ms);
  EXPECT_EQ(h.error("ledger_ble_connect", {{"deviceId", "AA:02"}}),
            "Bluetooth connect timed out — is this really your Ledger?");
  // A connect that timed out leaves no session behind.
  EXPECT_EQ(h.error("ledger_ble_exchange", {{"apduHex", kAppNameApdu}}),
            "Ledger not connected over BLE");
  std::this_thread::sleep_for(1200ms);  // the abandoned set-up ends while this test's log is current
  EXPECT_FALSE(silent->isConnected()) << "a set-up that ends after its limit hangs up";
}

TEST_F(BleTransportTest, TinyMtuIsRaisedToTheFloor) {
  auto p = h.bluetooth->add(device, peripheral("AA:01", "Nano X"));
  p->setMtu(10);
  h.ok("ledger_ble_connect");
  EXPECT_TRUE(h.logged("ble mtu negotiated: 10"));
  EXPECT_TRUE(h.logged("ble mtu: raised 10 to floor 20"));
  // Five header bytes and 96 hex digits, or 48 bytes, make 53. With the two length bytes that is
  // 55, and at 17 a frame it takes four: 17, 17, 17 and 4.
  const std::string sign = "e004000030" + std::string(96, 'a');
  EXPECT_EQ(h.ble(sign), "6511");
  EXPECT_TRUE(h.logged("ble send: apdu 53 bytes as 4 frame(s), mtu 20"));
  // The recorded writes include the MTU request as well, and the limit holds for that too.
  for (const auto& frame : p->writes()) EXPECT_LE(frame.size(), 20u);
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(BleTransportTest, ExchangeSkipsForeignNotificationsAndLogs) {
  auto p = h.bluetooth->add(device, peripheral("AA:01", "Nano X"));
  h.ok("ledger_ble_connect");
  // Both are queued ahead of the real answer: one carries the MTU tag, the other is too short to
  // be a frame.
  p->queueNotification({0x08, 0x00, 0x00, 0x00, 0x01, 0x99});
  p->queueNotification({0x01, 0x02});
  EXPECT_EQ(h.ble(kAppNameApdu), "0105424f4c4f5305322e342e3201009000");
  EXPECT_TRUE(h.logged("ble send: apdu 5 bytes as 1 frame(s), mtu 153"));
  // The answer of 34 hex digits is 17 bytes, and the single notification shows that the two
  // foreign ones were not counted.
  EXPECT_TRUE(h.logged("ble recv: 17 bytes in 1 notification(s)"));
  EXPECT_TRUE(device->protocolErrors().empty());
}

TEST_F(BleTransportTest, AFailedExchangeDropsTheLink) {
  auto p = h.bluetooth->add(device, peripheral("AA:01", "Nano X"));
  h.ok("ledger_ble_connect");
  // Carries the APDU tag but ends after one of the two length bytes, so it cannot be skipped as
  // foreign.
  p->queueNotification({0x05, 0x00, 0x00, 0x00});
  EXPECT_EQ(h.error("ledger_ble_exchange", {{"apduHex", kAppNameApdu}}),
            "Malformed first BLE frame");
  EXPECT_TRUE(h.logged("ble exchange failed: Malformed first BLE frame"));
  EXPECT_FALSE(p->isConnected());
  EXPECT_EQ(h.error("ledger_ble_exchange", {{"apduHex", kAppNameApdu}}),
            "Ledger not connected over BLE");
  // After a failed exchange the device is no longer remembered, so reconnect has nothing to
  // restore. A link that drops while idle is treated differently.
  EXPECT_FALSE(h.ok("ledger_ble_reconnect").get<bool>());
}

TEST(BleTransportLimits, WriteAndAnswerTimeouts) {
  auto timeouts = shortBleTimeouts();
  // Shorter than the 600 ms the device will take to answer, so the wait for a notification ends
  // first.
  timeouts.notificationLimit = 200ms;
  LedgerHost h(shortUsbTimeouts(), timeouts);
  auto device = makeDevice();
  auto p = h.bluetooth->add(device, peripheral("AA:01", "Nano X"));
  h.ok("ledger_ble_connect");
  device->setAnswerDelay(600ms);
  EXPECT_EQ(h.error("ledger_ble_exchange", {{"apduHex", kAppNameApdu}}),
            "Timed out waiting for the device");
  // The total is a question mark because the length arrives with the first frame, and none came.
  EXPECT_TRUE(h.logged("ble recv timed out after 0 frame(s), 0/? bytes"));

  device->setAnswerDelay(0ms);
  // The timeout dropped the link, so the write limit needs a new connection.
  h.ok("ledger_ble_connect");
  p->setWriteDelay(500ms);
  // Frames are numbered from zero: this is the first of one.
  EXPECT_EQ(h.error("ledger_ble_exchange", {{"apduHex", kAppNameApdu}}),
            "frame 0/1: write timed out");
  p->setWriteDelay(0ms);
  std::this_thread::sleep_for(600ms);  // let the abandoned write and its answer pass
}

TEST_F(BleTransportTest, ALinkDroppedMidExchangeClosesIt) {
  auto p = h.bluetooth->add(device, peripheral("AA:01", "Nano X"));
  h.ok("ledger_ble_connect");
  device->setAnswerDelay(1s);
  // The exchange blocks its caller, so it runs on another thread while this one cuts the link.
  auto pending = std::async(std::launch::async, [&] {
    return h.call("ledger_ble_exchange", {{"apduHex", kAppNameApdu}});
  });
  // Dropped while the device works on the APDU.
  ASSERT_TRUE(eventually([&] { return p->writes().size() == 2; }));
  // The two writes are the MTU request from connecting and the one APDU frame. Dropping the link
  // sooner could fail the write instead of the wait for the answer.
  p->dropLink();
  EXPECT_EQ(pending.get().error, "BLE connection closed");
}

TEST_F(BleTransportTest, ReconnectRestoresADroppedLinkAndLeavesALiveOneAlone) {
  auto p = h.bluetooth->add(device, peripheral("AA:01", "Nano X"));
  EXPECT_FALSE(h.ok("ledger_ble_is_connected").get<bool>());
  // Nothing has been connected yet, so there is no device to go back to.
  EXPECT_FALSE(h.ok("ledger_ble_reconnect").get<bool>());
  h.ok("ledger_ble_connect");
  EXPECT_TRUE(h.ok("ledger_ble_is_connected").get<bool>());
  EXPECT_TRUE(h.ok("ledger_ble_reconnect").get<bool>());
  // Reconnect reported success on the live link without opening a second one.
  EXPECT_EQ(p->connects(), 1);

  p->dropLink();  // the device went to sleep
  EXPECT_FALSE(h.ok("ledger_ble_is_connected").get<bool>());
  EXPECT_TRUE(h.ok("ledger_ble_reconnect").get<bool>());
  EXPECT_EQ(p->connects(), 2);
  // The restored link must carry an exchange, not just report that it is connected.
  EXPECT_EQ(h.ble(kAppNameApdu), "0105424f4c4f5305322e342e3201009000");

  // An asked-for disconnect hangs up the link and ends the session, so the next exchange is
  // refused.
  h.ok("ledger_ble_disconnect");
  EXPECT_FALSE(p->isConnected());
  EXPECT_FALSE(h.ok("ledger_ble_is_connected").get<bool>());
  EXPECT_EQ(h.error("ledger_ble_exchange", {{"apduHex", kAppNameApdu}}),
            "Ledger not connected over BLE");
}

}  // namespace
}  // namespace pv::test
