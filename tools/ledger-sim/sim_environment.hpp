#pragma once
// Development builds can run the app on a simulated Ledger instead of real hardware:
//   PV_LEDGER_SIM=1                      use the simulator
//   PV_LEDGER_SIM_MNEMONIC="<words>"     its recovery phrase (default: "abandon" x 11 + "about")
//   PV_LEDGER_SIM_TRANSPORT=usb|ble|both how it is reachable (default usb)
//   PV_LEDGER_SIM_SCREEN=<file>          append every field the device shows
//   PV_LEDGER_SIM_TRANSCRIPT=<file>      append every APDU and its answer
//   PV_LEDGER_SIM_CONTROL=<file>         "key=value" lines re-read before every APDU

#include <optional>

#include "host/ledger/ledger_backends.hpp"

namespace pv::sim {

inline constexpr const char* kStandardTestMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

std::optional<host::LedgerBackends> simulatedLedgerFromEnvironment();

}  // namespace pv::sim
