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

#include "app/core/busy_counter.hpp"
#include "boundary/subscription.hpp"

namespace pv::app {

class Invoker;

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

  [[nodiscard]] boundary::Subscription onChange(std::function<void()> f) { return changed_.subscribe(std::move(f)); }
  [[nodiscard]] boundary::Subscription onFirstUnlock(std::function<void()> f) {
    return firstUnlock_.subscribe(std::move(f));
  }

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
  boundary::Listeners<> changed_;
  boundary::Listeners<> firstUnlock_;
};

}  // namespace pv::app
