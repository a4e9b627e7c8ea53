/*
 * Exercises the transport layer against a scripted host instead of real USB or Bluetooth. The hub
 * opens and shares transports, a transport turns a send into one host call and judges the status
 * word, and the signers sit on top of the hub. Each test sets what the host answers, runs
 * coroutines on the rig's loop, and then reads the host's call log or its traces to see what was
 * sent and in which order. The log has one line when a call starts and a second one ending in
 * "done" when it succeeds.
 */
#include <gtest/gtest.h>

#include "app/codec/hex.hpp"
#include "app/device/evm_signer.hpp"
#include "app/device/metadata_source.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/device/native_transport_hub.hpp"
#include "app/device/shared_result.hpp"
#include "app/device/solana_signer.hpp"
#include "app/device/transport_errors.hpp"
#include "app/device/tron_signer.hpp"
#include "tests/support/core_rig.hpp"

namespace pv::device {
namespace {

using namespace test;
using Transport = NativeTransportHub::Transport;
using nlohmann::json;
using namespace std::chrono_literals;

// The hub keeps the current transport between calls, so a test that opens one leaves it in place
// for its later sends and pings.
class NativeTransportTest : public ::testing::Test {
 protected:
  // Gives the host an answer for each command the tests reach. Connecting takes 40 ms, long enough
  // for a second acquire to arrive while the first is still open in progress.
  NativeTransportTest() {
    rig.host.unlocked = true;
    for (const char* name : {"ledger_disconnect", "ledger_ble_disconnect"})
      rig.host.script(name, [](const json&) { return json(nullptr); });
    // Echoes the requested device id, or gives usb-1 when none was asked for, so a test can tell
    // which request produced a transport.
    rig.host.script(
        "ledger_connect", [](const json& a) { return json(a.value("deviceId", "usb-1")); }, 40ms);
    rig.host.script(
        "ledger_ble_connect", [](const json& a) { return json(a.value("deviceId", "ble-1")); },
        40ms);
    // The script reads the answer member at each exchange, so a test can replace it at any time,
    // even after the transport is open.
    rig.host.script("ledger_exchange",
                    [this](const json& a) { return json(answer(a.at("apduHex"))); });
  }

  Transport open(TransportKind kind = TransportKind::Usb) {
    return rig.loop.run(
        [&]() -> asio::awaitable<Transport> { co_return co_await hub.acquire(kind); });
  }
  // Returns the device's whole answer, status word included, and throws when that word isn't a
  // success.
  codec::Bytes send(const Transport& t, std::uint8_t ins, codec::Bytes data = {}) {
    return rig.loop.run([&]() -> asio::awaitable<codec::Bytes> {
      co_return co_await t->send(0xE0, ins, 0x00, 0x00, data);
    });
  }
  std::vector<std::string> tracesAfterQuiet() {
    // Nothing signals that a trace line has arrived, so waiting is the one way to read a complete
    // list.
    std::this_thread::sleep_for(100ms);  // trace lines are sent without waiting
    return rig.host.traces();
  }

  CoreRig rig;
  // Built after the rig because it uses the rig's invoker and tracer, and destroyed before it.
  NativeTransportHub hub{rig.invoker, rig.tracer};
  std::function<std::string(const std::string&)> answer = [](const std::string&) { return "9000"; };
};

TEST_F(NativeTransportTest, TwoAcquiresOfTheSameDeviceShareOneOpen) {
  auto [a, b] = rig.loop.run([&]() -> asio::awaitable<std::pair<Transport, Transport>> {
    auto executor = co_await asio::this_coro::executor;
    // startShared sets the first open going without waiting for it, so the acquire below meets it
    // halfway.
    auto first = startShared(executor, hub.acquire(TransportKind::Usb, std::string("usb-7")));
    std::optional<std::string> id("usb-7");
    auto second = co_await hub.acquire(TransportKind::Usb, id);
    co_return std::make_pair(co_await first->wait(), second);
  });
  // Both callers hold the same object, not two transports for one device.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, hub.current());
  EXPECT_EQ(a->deviceId(), "usb-7");
  const auto calls = rig.host.takeCalls();
  // Counts the start line with its device id; a second open would show up as a second such line.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ledger_connect usb-7"), 1)
      << testing::PrintToString(calls);
}

TEST_F(NativeTransportTest, ABluetoothOpenWaitsForTheUsbOpenAndReleasesUsb) {
  auto [usb, ble] = rig.loop.run([&]() -> asio::awaitable<std::pair<Transport, Transport>> {
    auto executor = co_await asio::this_coro::executor;
    auto first = startShared(executor, hub.acquire(TransportKind::Usb));
    auto second = startShared(executor, hub.acquire(TransportKind::Ble));
    co_return std::make_pair(co_await first->wait(), co_await second->wait());
  });
  // An open first disconnects the other kind of link, which is why a Bluetooth disconnect comes
  // before the USB connect. The Bluetooth steps start after "ledger_connect done", so the two
  // opens never overlap.
  EXPECT_EQ(rig.host.takeCalls(),
            (std::vector<std::string>{"ledger_ble_disconnect", "ledger_ble_disconnect done",
                                      "ledger_connect", "ledger_connect done", "ledger_disconnect",
                                      "ledger_disconnect done", "ledger_ble_connect",
                                      "ledger_ble_connect done"}));
  EXPECT_EQ(usb->deviceId(), "usb-1");
  EXPECT_EQ(ble->deviceId(), "ble-1");
  EXPECT_EQ(hub.current(), ble);
  // Ids are handed out in the order of opening, so the two transports have consecutive numbers.
  EXPECT_EQ(usb->id() + 1, ble->id());
  ASSERT_TRUE(hub.lastOpen());
  EXPECT_EQ(hub.lastOpen()->kind, TransportKind::Ble);
}

TEST_F(NativeTransportTest, AFailedOpenDoesNotBlockTheNext) {
  int attempts = 0;
  rig.host.script(
      "ledger_connect",
      [&](const json&) -> json {
        // The first attempt fails and the second succeeds, which makes the outcome depend on the
        // order in which the queued opens reach the host.
        if (++attempts == 1) throw CommandError("No Ledger device found");
        return "usb-2";
      },
      20ms);
  auto second = rig.loop.run([&]() -> asio::awaitable<Transport> {
    auto executor = co_await asio::this_coro::executor;
    auto first = startShared(executor, hub.acquire(TransportKind::Usb));
    auto then = startShared(executor, hub.acquire(TransportKind::Usb, std::string("usb-2")));
    // Waits for the second open first: it has to finish although nobody has yet collected the
    // error of the first. That error is kept and thrown again by the wait below.
    auto t = co_await then->wait();
    try {
      co_await first->wait();
      ADD_FAILURE() << "the first open succeeded";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "No Ledger device found");
    }
    co_return t;
  });
  EXPECT_EQ(second->deviceId(), "usb-2");
}

TEST_F(NativeTransportTest, SendAddsLcAndChecksTheStatusWord) {
  auto t = open();
  std::vector<std::string> seen;
  answer = [&](const std::string& apdu) {
    seen.push_back(apdu);
    return apdu.starts_with("e002") ? std::string("abcd9000") : std::string("6982");
  };
  // The caller gets the status word along with the data, so code that reads fields from the end
  // has to allow for two extra bytes.
  EXPECT_EQ(codec::toHex(send(t, 0x02)), "abcd9000");
  try {
    send(t, 0x04, codec::Bytes{1, 2, 3});
    ADD_FAILURE() << "6982 accepted";
  } catch (const TransportStatusError& e) {
    EXPECT_EQ(e.statusCode(), 0x6982);
    EXPECT_EQ(e.statusText(), "SECURITY_STATUS_NOT_SATISFIED");
    EXPECT_EQ(e.name(), "TransportStatusError");
    EXPECT_STREQ(e.what(),
                 "Ledger device: Security not satisfied (dongle locked or have invalid access "
                 "rights) (0x6982)");
  }
  // The length byte is sent even without data, as the fifth 00; three data bytes give 03 and then
  // the bytes.
  EXPECT_EQ(seen, (std::vector<std::string>{"e002000000", "e004000003010203"}));

  answer = [](const std::string&) { return "5515"; };
  try {
    send(t, 0x02);
    ADD_FAILURE() << "5515 accepted";
  } catch (const TransportStatusError& e) {
    // A locked device is still a TransportStatusError, so existing catch blocks work, but its name
    // sets it apart.
    EXPECT_EQ(e.name(), "LockedDeviceError");
    EXPECT_STREQ(e.what(), "Ledger device: Locked device (0x5515)");
  }
}

TEST_F(NativeTransportTest, DataOf256BytesIsRefusedBeforeTheHost) {
  auto t = open();
  // Drops the lines of the open, so the count at the end covers the sends alone.
  rig.host.takeCalls();
  EXPECT_NO_THROW(send(t, 0x04, codec::Bytes(255, 0)));
  try {
    send(t, 0x04, codec::Bytes(256, 0));
    ADD_FAILURE() << "256 bytes sent";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.id(), "DataLengthTooBig");
    EXPECT_STREQ(e.what(), "data.length exceed 256 bytes limit. Got: 256");
  }
  // One exchange leaves two lines, its start and its "done". The refused send adds none, so it
  // never reached the host.
  EXPECT_EQ(rig.host.takeCalls().size(), 2u);  // the 255-byte exchange only
}

TEST_F(NativeTransportTest, StatusMessagesNameTheCode) {
  EXPECT_EQ(statusMessage(0x6985),
            "Ledger device: Condition of use not satisfied (denied by the user?) (0x6985)");
  // 6f42 has no name of its own here but still gets the internal-error text, unlike 6a00, which
  // ends up as UNKNOWN_ERROR. The code is printed in lower-case hex whatever way it was written.
  EXPECT_EQ(statusMessage(0x6f42), "Ledger device: Internal error, please report (0x6f42)");
  EXPECT_EQ(statusMessage(0x6d00), "Ledger device: INS_NOT_SUPPORTED (0x6d00)");
  EXPECT_EQ(statusMessage(0x6a00), "Ledger device: UNKNOWN_ERROR (0x6a00)");
  EXPECT_EQ(statusMessage(0xB007), "Ledger device: Unexpected state on the device (0xb007)");
  EXPECT_EQ(statusName(0x684A), "INVALID_BACKUP_HEADER");
}

TEST_F(NativeTransportTest, OnlyFailingExchangesAreTracedUnlessVerbose) {
  auto t = open();
  answer = [](const std::string& apdu) { return apdu.starts_with("e0d8") ? "6807" : "9000"; };
  send(t, 0x02);
  // The control byte in the middle must not get into the trace, which shows the name as Tron. It
  // still counts in the size: five header bytes and five data bytes are the 10B.
  const codec::Bytes name = {'T', 'r', 0x01, 'o', 'n'};
  EXPECT_THROW(
      rig.loop.run([&]() -> asio::awaitable<void> { co_await t->send(0xE0, 0xD8, 0, 0, name); }),
      TransportStatusError);
  NativeLedgerTransport::verbose = true;
  send(t, 0x02);
  // The switch is static and so shared by all transports; left on, it would change the traces of
  // later tests.
  NativeLedgerTransport::verbose = false;
  // The first successful send is missing from the list. The failing one is traced without the
  // switch, and the last one because of it.
  EXPECT_EQ(tracesAfterQuiet(),
            (std::vector<std::string>{"apdu e0d80000 [Tron] (10B, usb#1) -> SW 6807",
                                      "apdu e0020000 (5B, usb#1) -> SW 9000"}));
}

TEST_F(NativeTransportTest, ASecondAppCallWhileOneRunsIsRefused) {
  auto t = open();
  // The lock is held for as long as this object lives, so it has to stay in scope during the
  // second attempt. The error names the holder, not the caller that was turned away.
  auto held = t->lockMethod("signTransaction");
  try {
    t->lockMethod("getAddress");
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.id(), "TransportLocked");
    EXPECT_STREQ(e.what(), "Ledger Device is busy (lock signTransaction)");
  }
}

TEST_F(NativeTransportTest, PingCountsAnyAnswerAsAlive) {
  // An error status still proves that something at the other end replied, so it counts as alive.
  // When the host itself throws, no reply came back and the ping is false.
  answer = [](const std::string&) { return "6e00"; };
  auto ping = [&] {
    return rig.loop.run(
        [&]() -> asio::awaitable<bool> { co_return co_await hub.ping(TransportKind::Usb); });
  };
  EXPECT_TRUE(ping());
  answer = [](const std::string&) -> std::string { throw CommandError("Ledger not connected"); };
  EXPECT_FALSE(ping());
}

TEST_F(NativeTransportTest, CloseClearsTheCurrentTransport) {
  auto t = open();
  rig.loop.run([&]() -> asio::awaitable<void> { co_await t->close(); });
  // The test still holds its transport, so the hub has to drop its own reference on close and not
  // wait for the object to go away.
  EXPECT_EQ(hub.current(), nullptr);
}

// A link that fails to close is gone for the signers all the same: the error stays inside.
TEST_F(NativeTransportTest, ASignersDisconnectSwallowsTheHostsError) {
  rig.host.script("ledger_disconnect",
                  [](const json&) -> json { throw CommandError("hid write failed: device gone"); });
  EmptyMetadataSource metadata;
  LedgerEvmSigner evm(hub, metadata);
  LedgerTronSigner tron(hub);
  LedgerSolanaSigner solana(hub);
  // Handled through their common base, so the three signers must behave alike.
  const std::pair<ChainSigner*, domain::ChainFamily> signers[] = {
      {&evm, domain::ChainFamily::Evm},
      {&tron, domain::ChainFamily::Tron},
      {&solana, domain::ChainFamily::Solana}};
  for (const auto& entry : signers) {
    ChainSigner* signer = entry.first;
    const auto family = entry.second;
    // Each round needs a fresh link, because the disconnect of the round before has cleared the
    // current one.
    open();
    rig.host.takeCalls();
    EXPECT_NO_THROW(
        rig.loop.run([&]() -> asio::awaitable<void> { co_await signer->disconnect(); }));
    // There is no "done" line because the host threw: the disconnect was tried once and its
    // failure went no further.
    EXPECT_EQ(rig.host.takeCalls(), std::vector<std::string>{"ledger_disconnect"});
    EXPECT_EQ(hub.current(), nullptr);
    try {
      rig.loop.run([&]() -> asio::awaitable<std::string> {
        co_return co_await signer->getAddress(std::string(), family, false);
      });
      ADD_FAILURE() << domain::familyName(family) << ": an address without a device";
    } catch (const Error& e) {
      // A later call has to fail as if no device had ever been connected, not try the dead link
      // again.
      EXPECT_STREQ(e.what(), "Ledger not connected");
    }
  }
}

}  // namespace
}  // namespace pv::device
