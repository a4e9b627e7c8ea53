/*
 * Lets a test drive the host's Ledger commands as plain blocking calls, with simulated USB and
 * Bluetooth devices behind them. The test and the host share the two backends, so a test can work
 * on the simulation while the host uses it. A command goes through the dispatcher, its answer
 * comes back over a promise, and thin helpers check that it succeeded or failed. The trace log is
 * read back from a state folder that is set up before the host is built.
 */
#pragma once
// A host whose Ledger commands run on simulated devices, with short time limits, a private trace
// log and an unlocked app lock.

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "host/host.hpp"
#include "host/trace_log.hpp"
#include "tests/host/memory_credential_store.hpp"
#include "tests/host/test_env.hpp"
#include "tools/ledger-sim/sim_ble.hpp"
#include "tools/ledger-sim/sim_environment.hpp"
#include "tools/ledger-sim/sim_hid.hpp"

namespace pv::test {

using nlohmann::json;
using namespace std::chrono_literals;

// Polls until `condition` holds; false when it never did within the limit.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
  // The condition is tried before the clock is looked at, so it runs at least once even with a
  // limit of zero.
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
    // Returning after a timeout would destroy the promise while the pending callback still refers
    // to it, so the process is aborted instead.
    if (f.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      std::abort();
    }
    return f.get();
  }

  // The answer of a command that must succeed.
  json ok(std::string_view name, const json& args = json::object()) {
    // EXPECT does not leave the function, so the value is returned even after a failed check;
    // usb() and ble() then throw if it is not a string.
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

  // Reads the file afresh on each call; a log that does not exist yet gives an empty string.
  std::string log() const {
    std::ifstream in(host::traceLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The newline must follow directly, so a line that goes on after the message does not count.
  bool logged(const std::string& message) const {
    return log().find("] " + message + "\n") != std::string::npos;
  }

  // Members are built in this order and destroyed in reverse: the state folder must be set before
  // host_ exists and outlast it, so host_ stays last.
  TempDir home;
  ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  std::shared_ptr<sim::SimHidBackend> hid;
  std::shared_ptr<sim::SimBleBackend> bluetooth;

 private:
  host::Host host_;
};

}  // namespace pv::test
