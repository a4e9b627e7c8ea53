#pragma once
// What the Ledger commands run on: a HID library, a Bluetooth LE central and the time limits.
// Empty backends mean the real ones (hidapi, BlueZ); tests and the simulator pass their own, and
// tests shorten the limits.

#include <chrono>
#include <memory>

#include "host/ledger/ble_backend.hpp"
#include "host/ledger/hid_backend.hpp"

namespace pv::host {

struct UsbTimeouts {
  int openAttempts = 5;
  std::chrono::steady_clock::duration openRetryDelay = std::chrono::milliseconds(250);
  std::chrono::steady_clock::duration exchangeLimit = std::chrono::seconds(120);
  // Each report read; the exchange limit is the bound that matters.
  int readTimeoutMs = 10'000'000;
};

struct BleTimeouts {
  using D = std::chrono::steady_clock::duration;
  D scanWindow = std::chrono::seconds(4);
  D searchPoll = std::chrono::milliseconds(300);
  D searchLimit = std::chrono::seconds(15);
  D secondDeviceWait = std::chrono::seconds(3);
  D setupLimit = std::chrono::seconds(20);
  D mtuLimit = std::chrono::seconds(10);
  D writeLimit = std::chrono::seconds(10);
  D notificationLimit = std::chrono::seconds(120);
  D linkCheckLimit = std::chrono::seconds(3);
};

struct LedgerBackends {
  std::shared_ptr<HidBackend> hid;
  std::shared_ptr<BleBackend> ble;
  UsbTimeouts usbTimeouts;
  BleTimeouts bleTimeouts;
};

}  // namespace pv::host
