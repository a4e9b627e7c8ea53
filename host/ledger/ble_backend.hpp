#pragma once
// The slice of a Bluetooth LE central the BLE transport needs. The real one speaks to BlueZ over
// D-Bus; the device simulator plugs in its own peripherals. Every call may block and may throw
// pv::Error with the library's own text; implementations are safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pv::host {

struct BleAdvertisement {
  std::optional<std::string> localName;
  std::vector<std::string> serviceUuids;
};

struct BleCharacteristic {
  std::string uuid;
  bool notify = false;
  bool write = false;  // write with response
};

// Notifications of one peripheral from the moment the stream was opened.
class BleNotificationStream {
 public:
  enum class Next { Value, TimedOut, Ended };
  virtual ~BleNotificationStream() = default;
  virtual Next next(std::chrono::steady_clock::duration wait, std::vector<std::uint8_t>& value) = 0;
};

class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;
  virtual std::string id() const = 0;
  // Absent when the central has no advertisement data for it.
  virtual std::optional<BleAdvertisement> properties() = 0;
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual bool isConnected() = 0;
  virtual void discoverServices() = 0;
  virtual std::vector<BleCharacteristic> characteristics() = 0;
  virtual void subscribe(const std::string& characteristicUuid) = 0;
  virtual std::unique_ptr<BleNotificationStream> notifications() = 0;
  virtual void write(const std::string& characteristicUuid,
                     std::span<const std::uint8_t> value) = 0;
};

class BleAdapter {
 public:
  virtual ~BleAdapter() = default;
  virtual void startScan() = 0;
  virtual void stopScan() = 0;
  // False once a scan we started has stopped without us.
  virtual bool scanning() = 0;
  // The peripherals heard advertising during the current scan, not every one the system
  // remembers; their properties are those of their latest advertisement.
  virtual std::vector<std::shared_ptr<BlePeripheral>> peripherals() = 0;
};

class BleBackend {
 public:
  virtual ~BleBackend() = default;
  // Empty when the machine has no adapter or no Bluetooth service at all.
  virtual std::vector<std::shared_ptr<BleAdapter>> adapters() = 0;
};

std::shared_ptr<BleBackend> makeBluezBackend();

}  // namespace pv::host
