/*
 * Hands notification values from the thread that receives them to the one that reads them, in
 * arrival order. The reader wraps the queue as a stream, and one mutex guards both the values and
 * the end flag.
 */
#include "host/ledger/ble_notification_queue.hpp"

namespace pv::host {
namespace {

class QueueReader : public BleNotificationStream {
 public:
  explicit QueueReader(std::shared_ptr<BleNotificationQueue> queue) : queue_(std::move(queue)) {}
  Next next(std::chrono::steady_clock::duration wait, std::vector<std::uint8_t>& value) override {
    return queue_->next(wait, value);
  }

 private:
  // The reader's strong reference keeps the queue alive while the stream exists.
  std::shared_ptr<BleNotificationQueue> queue_;
};

}  // namespace

void BleNotificationQueue::push(std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  values_.push_back(std::move(value));
  cv_.notify_all();
}

void BleNotificationQueue::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  cv_.notify_all();
}

BleNotificationStream::Next BleNotificationQueue::next(std::chrono::steady_clock::duration wait,
                                                       std::vector<std::uint8_t>& value) {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock, so a value pushed before the wait is not missed and a
  // spurious wake-up does not end it.
  if (!cv_.wait_for(lock, wait, [&] { return !values_.empty() || ended_; }))
    return BleNotificationStream::Next::TimedOut;
  // Ended is reported only once the queue is drained, so values pushed before end() are still
  // delivered.
  if (values_.empty()) return BleNotificationStream::Next::Ended;
  value = std::move(values_.front());
  values_.pop_front();
  return BleNotificationStream::Next::Value;
}

std::unique_ptr<BleNotificationStream> readNotifications(std::shared_ptr<BleNotificationQueue> queue) {
  return std::make_unique<QueueReader>(std::move(queue));
}

}  // namespace pv::host
