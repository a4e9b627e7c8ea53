#pragma once
// Watching the link for the life of the window: a watchdog that notices a lost device (and
// brings a Bluetooth one back when it can), the USB presence poll of the Devices screen, and
// the shell's quick connect. Every loop skips its tick while a device flow holds the busy
// counter, so polling never competes with a device conversation.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/current_device.hpp"
#include "boundary/subscription.hpp"
#include "app/device/native_transport_hub.hpp"

namespace pv::device {

class DeviceSession;

struct DeviceChoice {
  TransportKind kind = TransportKind::Usb;
  std::string id;
  std::string shownId;  // cut to 40 characters
  std::string name;
};

struct QuickConnectOutcome {
  bool connected = false;
  std::vector<DeviceChoice> choices;  // several devices: the user picks one
};

class DeviceSupervisor {
 public:
  explicit DeviceSupervisor(DeviceSession& session);
  ~DeviceSupervisor();

  void start();  // the watchdog, until stop
  void stop();
  void windowFocused() { pingNextTick_ = true; }
  void setDevicesScreenShown(bool shown);
  // The USB device list changed while the Devices screen is shown.
  [[nodiscard]] boundary::Subscription onUsbDevices(std::function<void(const std::vector<DeviceEntry>&)> f) {
    return usbDevices_.subscribe(std::move(f));
  }

  asio::awaitable<void> watchdogTick();
  asio::awaitable<void> usbPresenceTick();
  asio::awaitable<QuickConnectOutcome> quickConnect();

 private:
  struct Loops;
  DeviceSession& session_;
  std::shared_ptr<Loops> loops_;
  int ticks_ = 0;
  bool pingNextTick_ = false;
  bool usbPollShown_ = false;
  std::optional<CurrentDevice> lostBle_;
  std::optional<std::vector<std::string>> usbIds_;
  boundary::Listeners<std::vector<DeviceEntry>> usbDevices_;
};

}  // namespace pv::device
