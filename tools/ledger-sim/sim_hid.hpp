#pragma once
// A HID library with simulated Ledgers plugged in: 65-byte output reports in, 64-byte input
// reports out, re-enumeration under a new path whenever an app opens or quits.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ledger/hid_backend.hpp"
#include "tools/ledger-sim/sim_device.hpp"

namespace pv::sim {

class SimHidBackend : public host::HidBackend, public std::enable_shared_from_this<SimHidBackend> {
 public:
  // How long a device stays off the bus after an app opened or quit.
  explicit SimHidBackend(
      std::chrono::milliseconds reenumerateDelay = std::chrono::milliseconds(300));

  // The device enumerates as a Ledger HID interface and a FIDO interface beside it.
  void plug(std::shared_ptr<SimDevice> device);
  void unplug(const SimDevice& device);
  // Some other vendor's device or interface, which the host must ignore.
  void addForeignInterface(host::HidInterfaceInfo info);
  void failNextOpens(int count);

  // The device's Ledger interface path right now (it changes on every re-enumeration).
  std::string pathOf(const SimDevice& device) const;
  int successfulOpens() const;

  std::vector<host::HidInterfaceInfo> enumerate() override;
  std::unique_ptr<host::HidHandle> open(const std::string& path) override;

  struct Link;
  struct Slot;
  // An app opened or quit: every link but the one carrying the answer dies now.
  void restart(Slot& slot, const Link* answering);

 private:
  std::string ledgerPath(const Slot& slot) const;

  std::chrono::milliseconds reenumerateDelay_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;
  std::vector<host::HidInterfaceInfo> foreign_;
  int failOpens_ = 0;
  int opens_ = 0;
};

}  // namespace pv::sim
