#pragma once
// The Ledger the whole application signs with. It lives in memory; every selection is also
// remembered as the last connection, and a Bluetooth device joins the list of known ones.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/device/transport_kind.hpp"
#include "boundary/subscription.hpp"

namespace pv::app {
class PersistedState;
}

namespace pv::device {

struct CurrentDevice {
  TransportKind kind = TransportKind::Usb;
  std::string deviceId;
  std::string deviceName;
  std::string appVersion;  // "<app name> <app version>" as the device reported it
};

struct LastConnection {
  TransportKind kind = TransportKind::Usb;
  std::string deviceId;
  std::string deviceName;
};

class CurrentDeviceStore {
 public:
  // A snapshot never changes: a new selection is a new object, so a poll can tell whether the
  // device it started with is still the current one.
  using Snapshot = std::shared_ptr<const CurrentDevice>;
  using Listener = std::function<void(const Snapshot&)>;
  // Dropping the handle unsubscribes.
  using Subscription = boundary::Subscription;

  explicit CurrentDeviceStore(app::PersistedState& state);
  ~CurrentDeviceStore();

  const Snapshot& get() const { return current_; }
  void set(CurrentDevice device);
  void clear();
  [[nodiscard]] Subscription subscribe(Listener listener) {
    return listeners_.subscribe(std::move(listener));
  }

  // From storage; none when missing or unreadable.
  std::optional<LastConnection> lastConnection() const;

 private:
  void remember(const CurrentDevice& device);

  app::PersistedState& state_;
  Snapshot current_;
  boundary::Listeners<Snapshot> listeners_;
};

}  // namespace pv::device
