#pragma once
// The core's half of the app lock: the locked flag the screens follow, the idle timer re-armed
// by the page's activity, and the busy counter that holds the lock off during device work.
// Only the host's owner authentication unlocks; the core can only ask the host to lock.

#include <chrono>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace pv::app {

class Invoker;

class BusyCounter {
 public:
  class Guard {
   public:
    explicit Guard(BusyCounter& c) : c_(&c) { ++c_->count_; }
    Guard(Guard&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (c_) --c_->count_;
    }

   private:
    BusyCounter* c_;
  };
  Guard hold() { return Guard(*this); }
  bool busy() const { return count_ > 0; }

 private:
  int count_ = 0;
};

class LockController {
 public:
  using Minutes = std::function<double()>;  // the setting: a finite number above 0
  LockController(asio::io_context& loop, Invoker& invoker, BusyCounter& busy, Minutes autolockMinutes,
                 std::chrono::milliseconds minute = std::chrono::minutes(1));

  void start();                    // locked at launch: arms the timer and tells the host to lock
  void activity();                 // any input: a full new idle period
  asio::awaitable<bool> unlock(std::string reason);  // throws the failure's name

  bool locked() const { return locked_; }
  bool lockedAtLaunch() const { return lockedAtLaunch_; }

  void onChange(std::function<void()> f) { changed_ = std::move(f); }
  void onFirstUnlock(std::function<void()> f) { firstUnlock_ = std::move(f); }

 private:
  void arm();
  void lockNow();

  asio::io_context& loop_;
  Invoker& invoker_;
  BusyCounter& busy_;
  Minutes minutes_;
  std::chrono::milliseconds minute_;
  asio::steady_timer timer_;
  bool locked_ = true;
  bool lockedAtLaunch_ = true;
  bool unlockedOnce_ = false;
  std::function<void()> changed_;
  std::function<void()> firstUnlock_;
};

}  // namespace pv::app
