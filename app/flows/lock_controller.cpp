#include "app/flows/lock_controller.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <nlohmann/json.hpp>

#include "app/core/invoke.hpp"

namespace pv::app {
namespace {

// Any positive number of minutes is a valid setting. One too large for the timer's nanosecond
// clock means "a very long time": converted unchecked it would wrap round into a period that has
// already run out, or into undefined behaviour.
std::chrono::milliseconds idlePeriod(std::chrono::milliseconds minute, double minutes) {
  using Ms = std::chrono::milliseconds;
  constexpr auto kLongest = std::chrono::duration_cast<Ms>(asio::steady_timer::duration::max());
  const double ms = static_cast<double>(minute.count()) * minutes;
  if (!(ms < static_cast<double>(kLongest.count()))) return kLongest;
  return Ms(static_cast<Ms::rep>(ms));
}

}  // namespace

LockController::LockController(asio::io_context& loop, Invoker& invoker, BusyCounter& busy,
                               Minutes autolockMinutes, std::chrono::milliseconds minute)
    : loop_(loop), invoker_(invoker), busy_(busy), minutes_(std::move(autolockMinutes)), minute_(minute),
      timer_(loop) {}

void LockController::start() {
  arm();
  lockNow();
}

void LockController::activity() { arm(); }

void LockController::arm() {
  timer_.cancel();
  // The setting is read at every arming, so a change applies from the next input on.
  timer_.expires_after(idlePeriod(minute_, minutes_()));
  timer_.async_wait([this](std::error_code ec) {
    if (ec) return;
    if (busy_.busy()) return arm();  // never lock in the middle of a device operation
    lockedAtLaunch_ = false;
    lockNow();
  });
}

void LockController::lockNow() {
  locked_ = true;
  auto& invoker = invoker_;
  asio::co_spawn(
      loop_,
      [&invoker]() -> asio::awaitable<void> {
        try {
          co_await invoker.invoke("app_lock");
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  changed_.notify();
}

asio::awaitable<bool> LockController::unlock(std::string reason) {
  nlohmann::json args;
  args["reason"] = reason;
  const auto answer = co_await invoker_.invoke("auth_verify", std::move(args));
  if (!answer.is_boolean() || !answer.get<bool>()) co_return false;
  locked_ = false;
  arm();
  changed_.notify();
  if (!unlockedOnce_) {
    unlockedOnce_ = true;
    firstUnlock_.notify();
  }
  co_return true;
}

}  // namespace pv::app
