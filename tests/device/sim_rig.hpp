/*
 * Assembles a complete device stack for one test. A simulated Ledger is plugged into simulated USB
 * or Bluetooth backends, the real host runs on top of them, and a DeviceSession reaches that host
 * through the invoker. Coroutines run on the loop thread while the test thread waits, and APDUs
 * and notices are collected under a mutex until a take call empties them. Member order matters,
 * since each part is built from those declared above it.
 */
#pragma once
// The device layer over the real host commands, with simulated Ledgers under the host's USB and
// Bluetooth transports: what a signing flow sees, minus the screens.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/device/device_session.hpp"
#include "app/device/evm_signer.hpp"
#include "app/device/metadata_source.hpp"
#include "app/device/native_transport_hub.hpp"
#include "app/flows/lock_controller.hpp"
#include "app/state/local_store.hpp"
#include "app/state/persisted_state.hpp"
#include "host/host.hpp"
#include "host/trace_log.hpp"
#include "tests/device/scripted_host.hpp"
#include "tests/host/memory_credential_store.hpp"
#include "tests/host/test_env.hpp"
#include "tests/ledger/ledger_host.hpp"
#include "tools/ledger-sim/hd_keys.hpp"
#include "tools/ledger-sim/sim_ble.hpp"
#include "tools/ledger-sim/sim_device.hpp"
#include "tools/ledger-sim/sim_environment.hpp"
#include "tools/ledger-sim/sim_hid.hpp"

namespace pv::device::test {

// Short pauses and limits so that reconnects, polling and the watchdog play out within a test's
// patience.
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
  // Initialisers run in declaration order, so hid and bluetooth already exist when the host
  // receives them, although they are not listed here.
  explicit SimRig(SimRigOptions options = {})
      : device(std::make_shared<sim::SimDevice>(options.config)),
        host(std::make_unique<host::Host>(
            std::make_unique<pv::test::MemoryCredentialStore>(),
            std::make_unique<pv::test::NoAuthenticator>(),
            host::LedgerBackends{hid, bluetooth, pv::test::shortUsbTimeouts(),
                                 pv::test::shortBleTimeouts()})),
        session(invoker, tracer, persisted, busy, metadata, config, options.timings) {
    // Unlocked directly in the host state, so tests need no authentication step first.
    host->state().get<host::AppLock>().unlocked = true;
    if (options.usb) hid->plug(device);
    if (options.ble) blePeripheral = bluetooth->add(device);
    session.hub().observeExchanges([this](const codec::Bytes& apdu, const codec::Bytes&) {
      std::lock_guard lock(mutex);
      apdus.push_back(apdu);
    });
    session.onNotice([this](const Notice& n) {
      std::lock_guard lock(mutex);
      notices.push_back(n);
    });
  }
  // Nothing runs on the loop while the members go; the loop itself goes last.
  ~SimRig() { loop.stopThread(); }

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
    // The first four bytes are CLA, INS, P1 and P2. first(4) requires that many, so a shorter APDU
    // would break this.
    for (const auto& a : takeApdus()) out.push_back(codec::toHex(codec::ByteView(a).first(4)));
    return out;
  }
  std::vector<Notice> takeNotices() {
    std::lock_guard lock(mutex);
    return std::exchange(notices, {});
  }

  std::string log() const {
    std::ifstream in(host::traceLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Trace lines travel without being waited for.
  bool waitForLog(const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      // Matching from the "] ui: " prefix to the newline compares the whole message: "connected"
      // is not found in a line saying "connected again".
      if (log().find("] ui: " + line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Connects over USB with the EVM signer and makes the device current, as the Devices screen does.
  void connectUsb() {
    // A failed ASSERT only leaves connectUsb; the calling test carries on unless it checks for
    // fatal failures.
    ASSERT_TRUE(run([&]() -> asio::awaitable<bool> {
      DeviceEntry entry;
      entry.name = "Nano X";
      co_return co_await session.connectDevice(TransportKind::Usb, entry);
    }));
    // Drops what connecting produced, so a test sees only the notices and APDUs of its own steps.
    takeNotices();
    takeApdus();
  }

  pv::test::TempDir home;
  // Declared before host so the variable is already set when the host is built, and restored only
  // after it is gone.
  pv::test::ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  std::shared_ptr<sim::SimDevice> device;
  std::shared_ptr<sim::SimHidBackend> hid =
      std::make_shared<sim::SimHidBackend>(std::chrono::milliseconds(30));
  std::shared_ptr<sim::SimBleBackend> bluetooth = std::make_shared<sim::SimBleBackend>();
  std::shared_ptr<sim::SimBlePeripheral> blePeripheral;
  AppLoop loop;
  std::unique_ptr<host::Host> host;
  app::Invoker invoker{host->dispatcher(), loop.executor()};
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
};

}  // namespace pv::device::test
