#pragma once
// Simulated Ledgers under the real host: LedgerHost answers the host's Ledger commands from
// simulated devices over the real USB and Bluetooth transports, with short time limits, a private
// trace log and an unlocked app lock; SimRig puts the core's device layer on top of it, which is
// what a signing flow sees, minus the screens.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/codec/hex.hpp"
#include "app/core/busy_counter.hpp"
#include "app/core/invoke.hpp"
#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "app/core/trace.hpp"
#include "app/device/device_session.hpp"
#include "app/device/evm_signer.hpp"
#include "app/device/metadata_source.hpp"
#include "app/device/native_transport_hub.hpp"
#include "host/host.hpp"
#include "host/log/trace_log.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/test_env.hpp"
#include "tools/ledger-sim/hd_keys.hpp"
#include "tools/ledger-sim/sim_ble.hpp"
#include "tools/ledger-sim/sim_device.hpp"
#include "tools/ledger-sim/sim_environment.hpp"
#include "tools/ledger-sim/sim_hid.hpp"

namespace pv::test {


using nlohmann::json;
using namespace std::chrono_literals;

// Polls until `condition` holds; false when it never did within the limit.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline bool prompted(const sim::SimDevice& device, const std::string& label) {
  for (const auto& e : device.screen())
    if (e.label == label) return true;
  return false;
}

class NoAuthenticator : public host::OwnerAuthenticator {
 public:
  void verify(const std::string&) override {}
};

inline std::shared_ptr<sim::SimDevice> makeDevice(
    const std::string& mnemonic = sim::kStandardTestMnemonic) {
  sim::SimConfig config;
  config.mnemonic = mnemonic;
  return std::make_shared<sim::SimDevice>(config);
}

inline host::UsbTimeouts shortUsbTimeouts() {
  host::UsbTimeouts t;
  t.openRetryDelay = 5ms;
  t.exchangeLimit = 5s;
  return t;
}

inline host::BleTimeouts shortBleTimeouts() {
  host::BleTimeouts t;
  t.scanWindow = 30ms;
  t.searchPoll = 10ms;
  t.searchLimit = 300ms;
  t.secondDeviceWait = 40ms;
  t.setupLimit = 1s;
  t.mtuLimit = 200ms;
  t.writeLimit = 300ms;
  t.notificationLimit = 2s;
  t.linkCheckLimit = 300ms;
  return t;
}

class LedgerHost {
 public:
  explicit LedgerHost(host::UsbTimeouts usb = shortUsbTimeouts(),
                      host::BleTimeouts ble = shortBleTimeouts())
      : hid(std::make_shared<sim::SimHidBackend>(20ms)),
        bluetooth(std::make_shared<sim::SimBleBackend>()),
        host_(std::make_unique<MemoryCredentialStore>(), std::make_unique<NoAuthenticator>(),
              host::LedgerBackends{hid, bluetooth, usb, ble}) {
    host_.state().get<host::AppLock>().unlocked = true;
  }

  host::CommandOutcome call(std::string_view name, const json& args = json::object()) {
    std::promise<host::CommandOutcome> p;
    auto f = p.get_future();
    host_.dispatcher().call(name, args,
                            [&p](host::CommandOutcome o) { p.set_value(std::move(o)); });
    if (f.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      std::abort();
    }
    return f.get();
  }

  // The answer of a command that must succeed.
  json ok(std::string_view name, const json& args = json::object()) {
    auto o = call(name, args);
    EXPECT_TRUE(o.ok) << name << " " << args.dump() << ": " << o.error;
    return o.value;
  }
  // The error text of a command that must fail.
  std::string error(std::string_view name, const json& args = json::object()) {
    auto o = call(name, args);
    EXPECT_FALSE(o.ok) << name << " " << args.dump() << " answered " << o.value.dump();
    return o.error;
  }

  std::string usb(const std::string& apduHex) {
    return ok("ledger_exchange", {{"apduHex", apduHex}}).get<std::string>();
  }
  std::string ble(const std::string& apduHex) {
    return ok("ledger_ble_exchange", {{"apduHex", apduHex}}).get<std::string>();
  }

  std::string log() const {
    std::ifstream in(host::traceLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool logged(const std::string& message) const {
    return log().find("] " + message + "\n") != std::string::npos;
  }

  TempDir home;
  ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  std::shared_ptr<sim::SimHidBackend> hid;
  std::shared_ptr<sim::SimBleBackend> bluetooth;

  host::Host& host() { return host_; }

 private:
  host::Host host_;
};


using namespace device;


inline DeviceTimings shortTimings() {
  DeviceTimings t;
  t.reattachPause = 60ms;
  t.connectLimit = 3s;
  t.connectRetryPause = 50ms;
  t.watchdogPeriod = 100ms;
  t.usbPollPeriod = 50ms;
  return t;
}

struct SimRigOptions {
  sim::SimConfig config = [] {
    sim::SimConfig c;
    c.mnemonic = sim::kStandardTestMnemonic;
    return c;
  }();
  bool usb = true;
  bool ble = false;
  DeviceTimings timings = shortTimings();
};

class SimRig {
 public:
  explicit SimRig(SimRigOptions options = {})
      : device(std::make_shared<sim::SimDevice>(options.config)),
        session(invoker, tracer, persisted, busy, metadata, config, options.timings) {
    if (options.usb) hid->plug(device);
    if (options.ble) blePeripheral = bluetooth->add(device);
    session.hub().observeExchanges([this](const codec::Bytes& apdu, const codec::Bytes&) {
      std::lock_guard lock(mutex);
      apdus.push_back(apdu);
    });
    noticeSubscription = session.onNotice([this](const Notice& n) {
      std::lock_guard lock(mutex);
      notices.push_back(n);
    });
  }
  // Nothing runs on the loop while the members go, and the host has dropped what is in flight
  // before the loop, which its answers address, goes.
  ~SimRig() {
    loop.stopThread();
    ledger.host().stop();
  }

  template <class F>
  auto run(F f) {
    return loop.run(std::move(f));
  }

  std::vector<codec::Bytes> takeApdus() {
    std::lock_guard lock(mutex);
    return std::exchange(apdus, {});
  }
  // "e0d80000…" of every APDU sent since the last call, without Lc and data.
  std::vector<std::string> takeHeaders() {
    std::vector<std::string> out;
    for (const auto& a : takeApdus()) out.push_back(codec::toHex(codec::ByteView(a).first(4)));
    return out;
  }
  std::vector<Notice> takeNotices() {
    std::lock_guard lock(mutex);
    return std::exchange(notices, {});
  }

  std::string log() const { return ledger.log(); }
  // Trace lines travel without being waited for.
  bool waitForLog(const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      if (log().find("] ui: " + line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Connects over USB with the EVM signer and makes the device current, as the Devices screen does.
  void connectUsb() {
    ASSERT_TRUE(run([&]() -> asio::awaitable<bool> {
      DeviceEntry entry;
      entry.name = "Nano X";
      co_return co_await session.connectDevice(TransportKind::Usb, entry);
    }));
    takeNotices();
    takeApdus();
  }

  LedgerHost ledger;
  TempDir& home = ledger.home;
  std::shared_ptr<sim::SimDevice> device;
  std::shared_ptr<sim::SimHidBackend>& hid = ledger.hid;
  std::shared_ptr<sim::SimBleBackend>& bluetooth = ledger.bluetooth;
  std::shared_ptr<sim::SimBlePeripheral> blePeripheral;
  AppLoop loop;
  app::Invoker invoker{ledger.host().dispatcher(), loop.executor()};
  app::Tracer tracer{invoker};
  app::LocalStore local{home.path() / "preferences.json"};
  app::PersistedState persisted{loop.context(), invoker, local};
  app::BusyCounter busy;
  MetadataConfig config;
  LocalMetadataSource metadata{home.path() / "metadata", config};
  DeviceSession session;

  std::mutex mutex;
  std::vector<codec::Bytes> apdus;
  std::vector<Notice> notices;
  boundary::Subscription noticeSubscription;
};

}  // namespace pv::test
