/*
 * Runs the device session against a simulated Ledger and checks what a user or maintainer would
 * observe: APDU headers, the current connection, notices and log lines. Each test sets up the
 * simulated device, then drives a session or supervisor coroutine to its end through the rig, and
 * afterwards inspects the result. The take calls on the rig hand over what has gathered since the
 * previous take, so their position decides what a later count covers. Supervisor ticks are called
 * by hand, which keeps the loss and recovery cases independent of background timers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"
#include "app/device/device_supervisor.hpp"
#include "app/device/ledger_error_message.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/device/transport_errors.hpp"
#include "tests/support/sim_rig.hpp"

namespace pv::device {
namespace {

using namespace test;

std::string lower(std::string s) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class SessionSimTest : public ::testing::Test {
 protected:
  // The lambda captures by reference, which works because the rig finishes the coroutine before
  // this helper returns. An error thrown by the session reaches the calling test the same way.
  void ensureChainApp(const char* family) {
    rig.run([&]() -> asio::awaitable<void> {
      const auto chain = domain::chainFamily(family);
      co_await rig.session.ensureChainApp(chain);
    });
  }
  std::string derive(const char* family) {
    return rig.run([&]() -> asio::awaitable<std::string> {
      const auto chain = domain::chainFamily(family);
      co_return co_await rig.session.deriveAddress(chain);
    });
  }
  SimRig rig;
};

TEST_F(SessionSimTest, WithTheAppOpenOnlyItsNameIsRead) {
  rig.device->startApp("Ethereum");
  rig.connectUsb();
  ensureChainApp("evm");
  // b0010000 asks for the running app's name and version. Seeing nothing else shows that the app
  // was neither quit nor opened again.
  EXPECT_EQ(rig.takeHeaders(), (std::vector<std::string>{"b0010000"}));
}

TEST_F(SessionSimTest, FromTheDashboardTheAppIsOpenedAndTheDeviceReattached) {
  rig.connectUsb();
  const int before = rig.session.hub().current()->id();
  ensureChainApp("tron");
  // The first name query finds the dashboard, e0d80000 opens the app, and the second query checks
  // what is running once the device has been attached again.
  EXPECT_EQ(rig.takeHeaders(), (std::vector<std::string>{"b0010000", "e0d80000", "b0010000"}));
  EXPECT_EQ(rig.device->runningApp(), "Tron");
  // The device re-enumerated under a new path; the session followed it.
  EXPECT_GT(rig.session.hub().current()->id(), before);
}

TEST_F(SessionSimTest, AnotherOpenAppIsQuitFirst) {
  rig.device->startApp("Ethereum");
  rig.connectUsb();
  ensureChainApp("solana");
  // b0a70000 quits the running app. It has to come before e0d80000, since the open request is
  // answered by the dashboard.
  EXPECT_EQ(rig.takeHeaders(),
            (std::vector<std::string>{"b0010000", "b0a70000", "e0d80000", "b0010000"}));
  EXPECT_EQ(rig.device->runningApp(), "Solana");
}

TEST_F(SessionSimTest, AnAppThatIsNotInstalledIsReportedAsSuch) {
  rig.device->setInstalled("Tron", false);
  rig.connectUsb();
  try {
    ensureChainApp("tron");
    ADD_FAILURE() << "opened an app that is not installed";
  } catch (const TransportStatusError& e) {
    // The status word must survive as a TransportStatusError, because the message shown to the
    // user is chosen from it and from the chain family.
    EXPECT_EQ(e.statusCode(), 0x6807);
    const UserMessage m = ledgerErrorMessage(e, domain::ChainFamily::Tron);
    EXPECT_EQ(m.key, "appNotInstalled");
    EXPECT_EQ(m.text,
              "The Tron app is not installed on this Ledger — install it from Ledger Wallet (My "
              "Ledger), then retry");
  }
  // The 9 bytes are the 4-byte header, one length byte and the four letters of "Tron".
  EXPECT_TRUE(rig.waitForLog("apdu e0d80000 [Tron] (9B, usb#1) -> SW 6807"));
}

TEST_F(SessionSimTest, ReattachGivesUpWhenTheDeviceDoesNotComeBack) {
  rig.connectUsb();
  // Opening the app re-enumerates the device; unplugged, it never shows up again.
  rig.hid->failNextOpens(1000);
  try {
    ensureChainApp("solana");
    ADD_FAILURE() << "reattached to nothing";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Reconnect failed after switching to the Solana app");
  }
}

TEST_F(SessionSimTest, ASecondLedgerAfterTheSwitchIsNotGuessedAt) {
  rig.connectUsb();
  // The second device is plugged in after the connection is made, so the choice becomes ambiguous
  // only when the session has to find its device again.
  sim::SimConfig other;
  other.mnemonic = sim::kStandardTestMnemonic;
  rig.hid->plug(std::make_shared<sim::SimDevice>(other));
  try {
    ensureChainApp("tron");
    ADD_FAILURE() << "reattached to one of two devices";
  } catch (const Error& e) {
    EXPECT_EQ(ledgerErrorMessage(e, domain::ChainFamily::Tron).key, "multipleLedgers");
  }
  // Nothing more goes to either device once picking one would be a guess.
  EXPECT_EQ(rig.takeHeaders(), (std::vector<std::string>{"b0010000", "e0d80000"}));
}

TEST_F(SessionSimTest, DeriveAddressConnectsOpensTheAppAndLogsOnlyAFingerprint) {
  // Nothing connected yet: the first attempt finds no transport and the session connects.
  const std::string address = derive("evm");
  const std::string expected = rig.device->keys().ethAddress(sim::parsePath("44'/60'/0'/0/0"));
  // Ethereum addresses carry a checksum in their letter case, so both sides are lowered before
  // comparing.
  EXPECT_EQ(lower(address), lower(expected));
  ASSERT_TRUE(rig.session.current().get());
  const std::string deviceId = rig.session.current().get()->deviceId;
  EXPECT_FALSE(deviceId.empty());

  // The log line ends in the first 4 bytes, 8 hex digits, of a SHA-256 over family, path and
  // address. The digest uses the address exactly as returned, so a change of letter case would
  // change the fingerprint.
  const auto digest = codec::sha256(std::string_view("evm:44'/60'/0'/0/0:" + address));
  EXPECT_TRUE(rig.waitForLog("account: evm 44'/60'/0'/0/0 on " + deviceId + " = " +
                             codec::toHex(codec::ByteView(digest).first(4))));
  // The 0x prefix is dropped and both sides are lowered, so the address would be found in the log
  // in any spelling.
  EXPECT_EQ(lower(rig.log()).find(lower(address.substr(2))), std::string::npos);

  // The same session moves on to the next app for each family, so this also covers switching away
  // from an app that is already open.
  const std::string sol = derive("solana");
  EXPECT_EQ(sol, rig.device->keys().solanaAddress(sim::parsePath("44'/501'/0'")));
  const std::string tron = derive("tron");
  EXPECT_EQ(tron, rig.device->keys().tronAddress(sim::parsePath("44'/195'/0'/0/0")));
  EXPECT_EQ(rig.log().find(sol), std::string::npos);
  EXPECT_EQ(rig.log().find(tron), std::string::npos);
}

TEST_F(SessionSimTest, ConnectDeviceRemembersTheDeviceAndAnnouncesIt) {
  ASSERT_TRUE(rig.run([&]() -> asio::awaitable<bool> {
    // The entry carries a name but no id, so the id checked below has to come from the device the
    // session found.
    DeviceEntry entry;
    entry.name = "Nano X";
    co_return co_await rig.session.connectDevice(TransportKind::Usb, entry);
  }));
  const auto cur = rig.session.current().get();
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->deviceName, "Nano X");
  // With no app open the dashboard answers the name query, which is why BOLOS stands in the place
  // of an app name.
  EXPECT_EQ(cur->appVersion, "BOLOS 2.4.2");
  EXPECT_EQ(rig.session.rememberedId(TransportKind::Usb), cur->deviceId);
  auto notices = rig.takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].key, "ledgerConnected");
  EXPECT_EQ(notices[0].text, "Nano X — Ledger connected");
  EXPECT_TRUE(rig.waitForLog("connected: BOLOS 2.4.2 over usb"));
  auto last = rig.session.current().lastConnection();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, TransportKind::Usb);
  EXPECT_EQ(last->deviceId, cur->deviceId);
  // The busy mark has to be released when the flow ends; while it is held, the watchdog does not
  // check the connection.
  EXPECT_FALSE(rig.busy.busy());
}

TEST_F(SessionSimTest, ConnectFailuresBecomeOneNotice) {
  rig.device->setLocked(true);
  const DeviceEntry any;
  // connectDevice reports a failure by returning false and posting a notice, unlike
  // ensureConnected, which throws. The failed attempt must leave neither a current connection nor
  // the busy mark behind.
  EXPECT_FALSE(rig.run([&]() -> asio::awaitable<bool> {
    co_return co_await rig.session.connectDevice(TransportKind::Usb, any);
  }));
  auto notices = rig.takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].tone, Notice::Tone::Error);
  EXPECT_EQ(notices[0].key, "deviceLockedErr");
  EXPECT_FALSE(rig.session.current().get());
  EXPECT_FALSE(rig.busy.busy());
}

TEST(SessionTimeout, AConnectThatHangsTimesOut) {
  SimRigOptions options;
  // The limit must stay well below the 700 ms answer delay, so that the timeout wins. The options
  // have to be set before the rig is built, which is why this test does not use the fixture.
  options.timings.connectLimit = 150ms;
  SimRig rig(options);
  rig.device->setAnswerDelay(700ms);
  const DeviceEntry any;
  EXPECT_FALSE(rig.run([&]() -> asio::awaitable<bool> {
    co_return co_await rig.session.connectDevice(TransportKind::Usb, any);
  }));
  auto notices = rig.takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  // "Connection timed out — is the device unlocked?" reads as a locked device.
  EXPECT_EQ(notices[0].key, "deviceLockedErr");
  EXPECT_EQ(notices[0].text, "Ledger is locked — unlock it and retry");
}

TEST_F(SessionSimTest, EnsureConnectedUsesTheStoredLastConnection) {
  nlohmann::json last;
  last["kind"] = "usb";
  last["deviceId"] = "a-path-from-yesterday";  // re-enumerated since: the only Ledger is taken
  last["deviceName"] = "My Nano";
  rig.run([&]() -> asio::awaitable<void> {
    // The record is written in a run of its own, so it is in place before ensureConnected looks
    // for it.
    rig.persisted.writeJson(app::keys::kLastConnection, last);
    co_return;
  });
  rig.run([&]() -> asio::awaitable<void> {
    const auto family = domain::ChainFamily::Evm;
    co_await rig.session.ensureConnected(family);
  });
  const auto cur = rig.session.current().get();
  ASSERT_TRUE(cur);
  // The name comes from the stored record while the id is the path the device has now, so the
  // outdated id is not carried over.
  EXPECT_EQ(cur->deviceName, "My Nano");
  EXPECT_EQ(cur->deviceId, rig.hid->pathOf(*rig.device));

  rig.hid->unplug(*rig.device);
  // Dropping the connection makes the next ensureConnected search again, and with the device
  // unplugged that search finds nothing.
  rig.run([&]() -> asio::awaitable<void> { co_await rig.session.disconnectAll(); });
  EXPECT_FALSE(rig.session.current().get());
  try {
    rig.run([&]() -> asio::awaitable<void> {
      const auto family = domain::ChainFamily::Evm;
      co_await rig.session.ensureConnected(family);
    });
    ADD_FAILURE() << "connected to an unplugged device";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No Ledger device found");
  }
}

TEST_F(SessionSimTest, LostUsbDeviceIsNoticedByTheWatchdogAndThePresencePoll) {
  DeviceSupervisor supervisor(rig.session);
  rig.connectUsb();
  auto tick = [&] {
    rig.run([&]() -> asio::awaitable<void> { co_await supervisor.watchdogTick(); });
  };
  tick();
  EXPECT_TRUE(rig.session.current().get());

  // From here on the device is gone, but the session still holds its connection until a tick
  // notices.
  rig.hid->unplug(*rig.device);
  {
    // The inner scope ends the hold. The same tick that changed nothing while it was held must
    // clear the connection right after.
    auto busy = rig.busy.hold();  // a device flow is running: the watchdog keeps out of its way
    tick();
    EXPECT_TRUE(rig.session.current().get());
  }
  tick();
  EXPECT_FALSE(rig.session.current().get());
  auto notices = rig.takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].key, "connectionLost");

  rig.hid->plug(rig.device);
  rig.connectUsb();
  // One entry is stored per callback, so the number of lists counts announcements and the size of
  // a list counts devices.
  std::vector<std::vector<DeviceEntry>> lists;
  auto listening = supervisor.onUsbDevices([&](const std::vector<DeviceEntry>& l) { lists.push_back(l); });
  auto poll = [&] {
    rig.run([&]() -> asio::awaitable<void> { co_await supervisor.usbPresenceTick(); });
  };
  poll();
  poll();
  ASSERT_EQ(lists.size(), 1u);  // told only when the set of devices changes
  EXPECT_EQ(lists[0].size(), 1u);
  rig.hid->unplug(*rig.device);
  // A single poll does both jobs: it drops the lost connection with one notice and announces the
  // changed device list.
  poll();
  EXPECT_FALSE(rig.session.current().get());
  EXPECT_EQ(lists.size(), 2u);
  EXPECT_EQ(rig.takeNotices().size(), 1u);
}

TEST_F(SessionSimTest, QuickConnectTakesTheOnlyDeviceOrSaysThereIsNone) {
  DeviceSupervisor supervisor(rig.session);
  auto quick = [&] {
    return rig.run([&]() -> asio::awaitable<QuickConnectOutcome> {
      co_return co_await supervisor.quickConnect();
    });
  };
  // With one device present, quickConnect connects without asking. Otherwise it returns
  // unconnected, with the devices to choose from, or with no choices and a notice.
  EXPECT_TRUE(quick().connected);
  EXPECT_TRUE(rig.session.current().get());
  // Discards the notices of the successful connect, so that the count below covers the failed one
  // alone.
  rig.takeNotices();

  rig.run([&]() -> asio::awaitable<void> { co_await rig.session.disconnectAll(); });
  rig.hid->unplug(*rig.device);
  auto none = quick();
  EXPECT_FALSE(none.connected);
  EXPECT_TRUE(none.choices.empty());
  auto notices = rig.takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "No Ledger devices found");

  // Two Ledgers cannot be told apart: the user picks one.
  rig.hid->plug(rig.device);
  sim::SimConfig second;
  second.mnemonic = sim::kStandardTestMnemonic;
  rig.hid->plug(std::make_shared<sim::SimDevice>(second));
  auto several = quick();
  EXPECT_FALSE(several.connected);
  ASSERT_EQ(several.choices.size(), 2u);
  for (const auto& c : several.choices) {
    EXPECT_EQ(c.kind, TransportKind::Usb);
    // The label is cut to the first 40 characters while the full id is kept, so connecting must
    // use id and not shownId.
    EXPECT_EQ(c.shownId, c.id.substr(0, 40));
  }
  EXPECT_FALSE(rig.session.current().get());
}

TEST(SessionBle, BluetoothDevicesAreRememberedOnce) {
  SimRigOptions options;
  options.usb = false;
  options.ble = true;
  SimRig rig(options);
  auto connect = [&] {
    return rig.run([&]() -> asio::awaitable<bool> {
      DeviceEntry entry;
      entry.id = "C0:FF:EE:00:00:01";
      entry.name = "Nano X 1A2B";
      co_return co_await rig.session.connectDevice(TransportKind::Ble, entry);
    });
  };
  ASSERT_TRUE(connect());
  // Connecting the same id again must update or keep the stored record rather than append a second
  // one.
  ASSERT_TRUE(connect());
  const auto known = rig.persisted.list(app::keys::kBleDevices);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0]["id"], "C0:FF:EE:00:00:01");
  EXPECT_EQ(known[0]["name"], "Nano X 1A2B");
  EXPECT_TRUE(known[0]["pairedAt"].is_number_integer());
  EXPECT_EQ(rig.session.current().lastConnection()->kind, TransportKind::Ble);

  // This also empties the queue, which the check for no notices after the first dropped link
  // relies on.
  EXPECT_EQ(rig.takeNotices().size(), 2u);  // the two connect notices

  // A dropped link that comes straight back is not reported lost.
  DeviceSupervisor supervisor(rig.session);
  auto tick = [&] {
    rig.run([&]() -> asio::awaitable<void> { co_await supervisor.watchdogTick(); });
  };
  rig.blePeripheral->dropLink();
  tick();
  EXPECT_TRUE(rig.session.current().get());
  EXPECT_TRUE(rig.takeNotices().empty());

  // One that stays away is lost, and restored by a later tick once it answers again.
  rig.blePeripheral->setConnectDelay(1500ms);
  rig.blePeripheral->dropLink();
  tick();
  EXPECT_FALSE(rig.session.current().get());
  auto lost = rig.takeNotices();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].key, "connectionLost");
  rig.blePeripheral->setConnectDelay(0ms);
  // The supervisor still knows which device it lost, so this tick reconnects without a call to
  // connectDevice and announces it with a notice of its own.
  tick();
  ASSERT_TRUE(rig.session.current().get());
  EXPECT_EQ(rig.session.current().get()->deviceId, "C0:FF:EE:00:00:01");
  auto restored = rig.takeNotices();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].text, "Bluetooth link restored — Ledger reconnected.");
}

}  // namespace
}  // namespace pv::device
