#pragma once
// The host state objects that hold the open Ledger links.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pv::host {

class HidLink;
class BleBackend;
class BlePeripheral;

// The one open USB Ledger link, behind a mutex held only to take, put back or replace it.
struct LedgerState {
  std::mutex mutex;
  std::shared_ptr<HidLink> link;  // the only owner; dropping it closes the device
};

// An open Bluetooth LE link: the peripheral, the matched profile's write characteristic and the
// MTU the frames are cut to.
struct BleConn {
  std::shared_ptr<BlePeripheral> peripheral;
  std::string writeCharacteristic;
  int mtu = 20;
};

// The central and the one open Bluetooth LE Ledger link.
struct BleState {
  std::mutex mutex;
  std::shared_ptr<BleBackend> central;
  std::optional<BleConn> link;
};

}  // namespace pv::host
