#pragma once
// The Bluetooth LE Ledger link: scanning, the connect search, profile matching and the MTU
// handshake, one exchange at a time, link checks and reconnecting. Every operation blocks: run
// them off the runtime's threads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/ledger/ledger_state.hpp"
#include "host/ledger/ble_backend.hpp"
#include "host/ledger/ledger_backends.hpp"

namespace pv::host {

struct BleDevice {
  std::string id;
  std::string name;
};

class BleTransport : public std::enable_shared_from_this<BleTransport> {
 public:
  BleTransport(BleState& state, BleTimeouts timeouts = {});

  std::vector<BleDevice> scan();
  std::string connect(const std::optional<std::string>& deviceId);
  std::string exchange(const std::string& apduHex);
  void disconnect();
  bool isConnected();
  bool reconnect();

 private:
  std::shared_ptr<BleAdapter> firstAdapter();
  std::shared_ptr<BlePeripheral> search(BleAdapter& adapter, const std::optional<std::string>& id);
  BleConn setUp(const std::shared_ptr<BlePeripheral>& peripheral);
  std::optional<BleConn> setUpWithin(const std::shared_ptr<BlePeripheral>& peripheral);
  void store(BleConn conn);
  std::optional<BleConn> take();
  bool linkUp(const std::shared_ptr<BlePeripheral>& peripheral);
  void drop(const std::shared_ptr<BlePeripheral>& peripheral);

  BleState& state_;
  BleTimeouts timeouts_;
  std::mutex scanLock_;      // scans and connection searches
  std::mutex exchangeLock_;  // exchanges, strictly one at a time
};

}  // namespace pv::host
