#pragma once
// The USB Ledger link: listing, opening with the device-choice rules, one exchange at a time on
// a thread of its own with a time limit, closing.

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/ledger/ledger_state.hpp"
#include "host/ledger/hid_backend.hpp"
#include "host/ledger/hid_framing.hpp"
#include "host/ledger/ledger_backends.hpp"

namespace pv::host {

// The open transport. Its own lock is held from the first write to the last read.
class HidLink {
 public:
  explicit HidLink(std::unique_ptr<HidHandle> handle) : handle_(std::move(handle)) {}
  ApduAnswer exchange(const ApduCommand& command, int readTimeoutMs);

 private:
  std::mutex io_;
  std::unique_ptr<HidHandle> handle_;
};

struct HidDevice {
  std::string id;    // the interface's path as text
  std::string name;  // product string, or "Ledger"
};

class UsbTransport {
 public:
  UsbTransport(std::shared_ptr<HidBackend> backend, LedgerState& state, UsbTimeouts timeouts = {});

  // These block: run them off the runtime's threads.
  std::vector<HidDevice> list();
  std::string connect(const std::optional<std::string>& deviceId);
  void disconnect();
  bool isConnected();

  asio::awaitable<std::string> exchange(std::string apduHex);

 private:
  std::shared_ptr<HidBackend> backend_;
  LedgerState& state_;
  UsbTimeouts timeouts_;
};

}  // namespace pv::host
