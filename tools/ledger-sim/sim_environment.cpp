/*
 * Builds a simulated Ledger from environment variables and returns it behind USB and Bluetooth
 * backends. Nothing is created unless the switch variable is exactly "1". Log and control files
 * are attached before a transport can reach the device, so the first APDU is already covered. Both
 * backends are filled in whichever transport is chosen; the one not chosen simply holds no device.
 */
#include "tools/ledger-sim/sim_environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/ledger-sim/sim_ble.hpp"
#include "tools/ledger-sim/sim_hid.hpp"

namespace pv::sim {
namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset, so an empty PV_LEDGER_SIM_TRANSPORT still
  // selects "usb".
  return v && *v ? v : fallback;
}

}  // namespace

std::optional<host::LedgerBackends> simulatedLedgerFromEnvironment() {
  if (env("PV_LEDGER_SIM") != "1") return std::nullopt;
  SimConfig config;
  config.mnemonic = env("PV_LEDGER_SIM_MNEMONIC", kStandardTestMnemonic);
  auto device = std::make_shared<SimDevice>(config);
  if (const auto f = env("PV_LEDGER_SIM_SCREEN"); !f.empty()) device->mirrorScreenTo(f);
  if (const auto f = env("PV_LEDGER_SIM_TRANSCRIPT"); !f.empty()) device->recordTranscript(f);
  if (const auto f = env("PV_LEDGER_SIM_CONTROL"); !f.empty()) device->followControlFile(f);

  const std::string transport = env("PV_LEDGER_SIM_TRANSPORT", "usb");
  host::LedgerBackends backends;
  auto hid = std::make_shared<SimHidBackend>();
  if (transport == "usb" || transport == "both") hid->plug(device);
  backends.hid = hid;
  auto ble = std::make_shared<SimBleBackend>();
  if (transport == "ble" || transport == "both") ble->add(device);
  backends.ble = ble;
  std::fprintf(stderr, "PellamVault: simulated Ledger (%s) instead of real hardware\n",
               transport.c_str());
  return backends;
}

}  // namespace pv::sim
