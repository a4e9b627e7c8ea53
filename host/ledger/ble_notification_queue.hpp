#pragma once
// The queue behind one notification subscription: a backend pushes the values it receives and
// ends the queue when the link goes; the transport reads it as a stream. A backend keeps only a
// weak reference, so a subscription nobody reads any more simply disappears.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "host/ledger/ble_backend.hpp"

namespace pv::host {

class BleNotificationQueue {
 public:
  void push(std::vector<std::uint8_t> value);
  void end();
  BleNotificationStream::Next next(std::chrono::steady_clock::duration wait,
                                   std::vector<std::uint8_t>& value);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> values_;
  bool ended_ = false;
};

std::unique_ptr<BleNotificationStream> readNotifications(std::shared_ptr<BleNotificationQueue> queue);

}  // namespace pv::host
