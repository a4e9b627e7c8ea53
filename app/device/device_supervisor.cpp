/*
 * Runs two timer loops on the session's executor and offers one connect flow on request. Each loop
 * waits its period and then runs a tick, which reads the current device, asks the hub about the
 * link, and changes the session's current device or sends a notice when the answer calls for it.
 * Because a tick suspends while the hub works, the busy counter and the current device are read
 * again afterwards, before shared state is changed. Stopping is final: `stopped` is not set back,
 * so a later start has no effect.
 */
#include "app/device/device_supervisor.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/device/device_session.hpp"
#include "app/device/evm_signer.hpp"
#include "app/core/busy_counter.hpp"
#include "app/core/invoke.hpp"

namespace pv::device {

// The timers of the two loops. The loops hold it, so a loop woken after the supervisor is gone
// sees `stopped` and ends without touching it.
struct DeviceSupervisor::Loops {
  explicit Loops(asio::any_io_executor executor) : watchdog(executor) {}
  asio::steady_timer watchdog;
  std::shared_ptr<asio::steady_timer> usbPoll;  // the running poll's own timer
  bool stopped = false;
  bool watchdogRunning = false;
  int usbPollGeneration = 0;  // a poll whose generation is over ends after its tick
};

namespace {

// USB comes first, so quickConnect lists USB devices ahead of Bluetooth ones.
constexpr TransportKind kKinds[] = {TransportKind::Usb, TransportKind::Ble};

// Cancelling the timer ends the wait early through `ec` instead of an exception, so the caller's
// loop condition decides what happens next. `stopped` is a reference because it has to be read
// after the suspension; a copy taken at the call would miss a stop made during the wait.
asio::awaitable<bool> wait(asio::steady_timer& timer, std::chrono::milliseconds period,
                           const bool& stopped) {
  timer.expires_after(period);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !stopped;
}

}  // namespace

DeviceSupervisor::DeviceSupervisor(DeviceSession& session)
    : session_(session), loops_(std::make_shared<Loops>(session.hub().invoker().executor())) {}

DeviceSupervisor::~DeviceSupervisor() {
  stop();
}

void DeviceSupervisor::start() {
  // A second call must not start a second loop, since both would rearm the same timer and each
  // expires_after cancels the other's wait.
  if (loops_->watchdogRunning) return;
  loops_->watchdogRunning = true;
  auto loops = loops_;
  asio::co_spawn(
      loops->watchdog.get_executor(),
      [this, loops]() -> asio::awaitable<void> {
        while (co_await wait(loops->watchdog, session_.timings().watchdogPeriod, loops->stopped)) {
          try {
            co_await watchdogTick();
          } catch (const std::exception&) {
            // A failed check is retried on the next tick.
          }
        }
      },
      asio::detached);
}

void DeviceSupervisor::stop() {
  // The flag is set before the cancels, so a loop woken by them already reads it as true.
  loops_->stopped = true;
  loops_->watchdog.cancel();
  if (loops_->usbPoll) loops_->usbPoll->cancel();
}

void DeviceSupervisor::setDevicesScreenShown(bool shown) {
  if (shown == usbPollShown_) return;
  usbPollShown_ = shown;
  // Cancelling only wakes a poll that is waiting; one in the middle of a tick is ended by the
  // generation instead. Showing, hiding and showing again gives generations 1, 2 and 3, so the
  // first poll, which captured 1, stops at its next check while the third goes on.
  ++loops_->usbPollGeneration;
  if (loops_->usbPoll) loops_->usbPoll->cancel();
  loops_->usbPoll.reset();
  if (!shown) return;
  // With no remembered ids the first tick notifies the listeners even if the list is empty or the
  // same as before the screen was hidden.
  usbIds_.reset();
  auto loops = loops_;
  const int generation = loops->usbPollGeneration;
  // Each poll gets its own timer, so an old poll finishing its last tick cannot rearm or cancel
  // the wait of the new one.
  auto timer = std::make_shared<asio::steady_timer>(loops->watchdog.get_executor());
  loops->usbPoll = timer;
  // One coroutine runs the ticks one after another, so a slow list never overlaps the next.
  asio::co_spawn(
      timer->get_executor(),
      [this, loops, timer, generation]() -> asio::awaitable<void> {
        while (co_await wait(*timer, session_.timings().usbPollPeriod, loops->stopped) &&
               loops->usbPollGeneration == generation) {
          try {
            co_await usbPresenceTick();
          } catch (const std::exception&) {
          }
        }
      },
      asio::detached);
}

asio::awaitable<void> DeviceSupervisor::watchdogTick() {
  if (session_.busy().busy()) co_return;
  auto& hub = session_.hub();
  auto device = session_.current().get();
  if (!device) {
    if (lostBle_ && co_await hub.bleReconnect()) {
      // The reconnect may have taken a while; if a flow became busy or chose a device meanwhile,
      // its choice stands.
      if (session_.busy().busy() || session_.current().get()) co_return;
      session_.current().set(*lostBle_);
      lostBle_.reset();
      session_.notifyKey(Notice::Tone::Success, "bleRestored");
    }
    co_return;
  }
  // Every third counted tick sends a real ping, the others only ask the hub for its state: about
  // every 30 seconds with the default 10-second period. A window focus forces a ping on the next
  // tick. The increment stands first so that the count advances on forced pings too.
  const bool pingNow = ++ticks_ % 3 == 0 || pingNextTick_;
  pingNextTick_ = false;
  bool up = co_await hub.isConnected(device->kind);
  if (up && pingNow) up = co_await hub.ping(device->kind);
  if (up) co_return;
  if (device->kind == TransportKind::Ble) {
    if (co_await hub.bleReconnect()) co_return;
    // Kept so that later ticks, finding no current device, can try the link again and restore this
    // same entry.
    lostBle_ = *device;
  }
  // A user flow that started meanwhile owns the device now.
  if (session_.current().get() != device) co_return;
  session_.current().clear();
  session_.notifyKey(Notice::Tone::Error, "connectionLost");
}

asio::awaitable<void> DeviceSupervisor::usbPresenceTick() {
  if (session_.busy().busy()) co_return;
  const auto device = session_.current().get();
  auto listed = co_await session_.hub().listDevices(TransportKind::Usb);
  std::vector<std::string> ids;
  for (const auto& d : listed) ids.push_back(d.id);
  // Sorted, so that the same devices listed in another order do not count as a change.
  std::sort(ids.begin(), ids.end());
  if (!usbIds_ || *usbIds_ != ids) {
    usbIds_ = ids;
    usbDevices_.notify(listed);
  }
  // Only an empty list counts as a loss, and only if the device read before listing is still the
  // current one.
  if (device && device->kind == TransportKind::Usb && session_.current().get() == device &&
      listed.empty() && !session_.busy().busy()) {
    co_await session_.disconnectAll();
    session_.notifyKey(Notice::Tone::Error, "connectionLost");
  }
}

asio::awaitable<QuickConnectOutcome> DeviceSupervisor::quickConnect() {
  QuickConnectOutcome outcome;
  {
    // The hold covers just the attempt on the stored connection; it is released at the end of this
    // block, before the search below.
    auto hold = session_.busy().hold();
    if (auto last = session_.current().lastConnection()) {
      std::optional<std::string> id;
      if (!last->deviceId.empty()) id = last->deviceId;
      bool connected = false;
      ConnectInfo info;
      try {
        info = co_await session_.evm().connect(last->kind, id);
        connected = true;
      } catch (const std::exception&) {
        // Not there any more: look for what is.
      }
      if (connected) {
        CurrentDevice cur;
        cur.kind = last->kind;
        cur.deviceId = !info.deviceId.empty() ? info.deviceId : last->deviceId;
        cur.deviceName = last->deviceName;
        cur.appVersion = info.appVersion;
        session_.rememberId(cur.kind, cur.deviceId);
        session_.current().set(std::move(cur));
        outcome.connected = true;
        co_return outcome;
      }
    }
  }
  std::vector<DeviceChoice> found;
  for (TransportKind kind : kKinds) {
    std::vector<DeviceEntry> listed;
    try {
      listed = co_await session_.hub().listDevices(kind);
    } catch (const std::exception&) {
      // A kind that cannot list counts as having no device.
    }
    for (auto& d : listed) {
      DeviceChoice c;
      c.kind = kind;
      // The shown id has to be cut before the next line moves the string out of `d`.
      c.shownId = d.id.substr(0, 40);
      c.id = std::move(d.id);
      c.name = std::move(d.name);
      found.push_back(std::move(c));
    }
  }
  if (found.empty()) {
    session_.notifyKey(Notice::Tone::Error, "noDevicesFound");
    co_return outcome;
  }
  if (found.size() == 1) {
    DeviceEntry entry;
    entry.id = found[0].id;
    entry.name = found[0].name;
    outcome.connected = co_await session_.connectDevice(found[0].kind, std::move(entry));
    co_return outcome;
  }
  // With several devices nothing is connected; the caller gets the list and `connected` stays
  // false.
  outcome.choices = std::move(found);
  co_return outcome;
}

}  // namespace pv::device
