#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/ledger/ble_backend.hpp"
#include "tests/host/ledger/fake_bluez.hpp"

namespace pv::test {
namespace {

using namespace std::chrono_literals;
using Peripherals = std::vector<std::shared_ptr<host::BlePeripheral>>;

const std::string kLedgerService = "13d63400-2c97-0004-0000-4c6564676572";

std::string devicePath(const std::string& address) {
  std::string p = std::string(FakeBluez::kAdapter) + "/dev_" + address;
  for (auto& c : p)
    if (c == ':') c = '_';
  return p;
}

std::vector<std::string> ids(const Peripherals& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p->id());
  return out;
}

// Signals arrive on the backend's own bus thread: poll until they have.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The real backend over D-Bus, against a stand-in for bluetoothd that remembers devices the way
// BlueZ does: every device object stays with its cached data, and only a signal says it is
// advertising.
TEST(BluezBackendTest, ListsOnlyDevicesAdvertisingDuringTheScanWithWhatTheyAdvertiseNow) {
  FakeBluez bluez;
  const std::string a = "C1:00:00:00:00:0A", b = "C1:00:00:00:00:0B", c = "C1:00:00:00:00:0C",
                    d = "C1:00:00:00:00:0D";
  // Three bonded Ledgers, all switched off; c still carries the RSSI of an advertisement heard
  // before our scan.
  bluez.put(devicePath(a), {a, "Nano X 0A", {kLedgerService}, std::nullopt});
  bluez.put(devicePath(b), {b, "Nano X 0B", {kLedgerService}, std::nullopt});
  bluez.put(devicePath(c), {c, "Nano X 0C", {kLedgerService}, std::int16_t{-60}});

  auto backend = host::makeBluezBackend();
  auto adapters = backend->adapters();
  ASSERT_EQ(adapters.size(), 1u);
  auto& adapter = *adapters.front();
  adapter.startScan();
  EXPECT_TRUE(adapter.scanning());
  EXPECT_EQ(ids(adapter.peripherals()), std::vector<std::string>{});

  // Connecting is no advertising. a is switched on and advertises a name other than the one
  // BlueZ cached; c sends fresh manufacturer data, though no RSSI change; d is new to BlueZ.
  // Signals arrive in order, so once the last three show, the first has been seen.
  bluez.change(devicePath(b), {.connected = true});
  bluez.change(devicePath(a), {.rssi = std::int16_t{-58}, .name = "Nano X 1A"});
  bluez.change(devicePath(c), {.manufacturerData = true});
  bluez.appear(devicePath(d), {d, "Nano S+", {}, std::int16_t{-70}});
  Peripherals listed;
  EXPECT_TRUE(eventually([&] {
    listed = adapter.peripherals();
    return listed.size() == 3;
  })) << testing::PrintToString(ids(listed));
  ASSERT_EQ(ids(listed), (std::vector<std::string>{a, c, d}));
  ASSERT_TRUE(listed[0]->properties());
  EXPECT_EQ(listed[0]->properties()->localName, "Nano X 1A");
  EXPECT_EQ(listed[0]->properties()->serviceUuids, std::vector<std::string>{kLedgerService});
  EXPECT_EQ(listed[2]->properties()->localName, "Nano S+");

  // A renamed advertisement reaches the peripheral already handed out, without a new listing.
  bluez.change(devicePath(a), {.name = "Nano X 2A"});
  EXPECT_TRUE(eventually([&] { return listed[0]->properties()->localName == "Nano X 2A"; }));

  // BlueZ takes the RSSI of a device it lost.
  bluez.change(devicePath(d), {.rssiLost = true});
  EXPECT_TRUE(eventually([&] { return ids(adapter.peripherals()).size() == 2; }));
  EXPECT_EQ(ids(adapter.peripherals()), (std::vector<std::string>{a, c}));

  adapter.stopScan();
  EXPECT_EQ(bluez.calls(),
            (std::vector<std::string>{"SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"}));

  // The next scan starts afresh: what the last one heard counts no more, whatever BlueZ kept.
  adapter.startScan();
  EXPECT_EQ(ids(adapter.peripherals()), std::vector<std::string>{});
  adapter.stopScan();
}

}  // namespace
}  // namespace pv::test
