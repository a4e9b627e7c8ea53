#pragma once
// The slice of a HID library the USB transport needs. The real one is hidapi; the device
// simulator plugs in its own so the transport code runs unchanged against it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pv::host {

struct HidInterfaceInfo {
  std::string path;  // the operating system's path, raw bytes
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t usagePage = 0;
  std::optional<std::string> product;  // absent when the device reports no valid product string
};

// One opened interface. Not thread-safe: the transport serialises calls.
class HidHandle {
 public:
  virtual ~HidHandle() = default;
  virtual void setBlocking(bool blocking) = 0;
  // Bytes written, or -1 when the library failed.
  virtual int write(std::span<const std::uint8_t> report) = 0;
  // Bytes read (0 when the wait ran out), or -1 when the library failed.
  virtual int read(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every HID interface of every vendor. Throws pv::Error with the library's text when the
  // library cannot be initialised.
  virtual std::vector<HidInterfaceInfo> enumerate() = 0;
  // Throws pv::Error with the library's text when the open fails.
  virtual std::unique_ptr<HidHandle> open(const std::string& path) = 0;
};

std::shared_ptr<HidBackend> makeHidapiBackend();

}  // namespace pv::host
