#pragma once
// The waits of the device layer. Tests shorten them; the app uses the defaults.

#include <chrono>

namespace pv::device {

struct DeviceTimings {
  using ms = std::chrono::milliseconds;
  // After an app switch the device drops its link and comes back as a new one.
  ms reattachPause{1500};
  int reattachTries = 8;
  ms connectLimit{45000};
  ms connectRetryPause{1200};
  ms watchdogPeriod{10000};
  ms usbPollPeriod{1000};
};

}  // namespace pv::device
