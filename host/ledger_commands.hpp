#pragma once
// The eleven Ledger commands of the command table, over USB HID and Bluetooth LE.

#include "host/ledger/ledger_backends.hpp"

namespace pv::host {

class Dispatcher;
class HostState;

// Empty backends are replaced by the real ones.
void installLedgerCommands(Dispatcher& dispatcher, HostState& state, LedgerBackends backends);

}  // namespace pv::host
