#pragma once
// A Bluetooth LE central with simulated Ledgers advertising: the GATT profile of a chosen device
// generation, the MTU answer, frames written with response in and notifications out.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/ledger/ble_backend.hpp"
#include "host/ledger/ble_notification_queue.hpp"
#include "tools/ledger-sim/sim_device.hpp"

namespace pv::sim {

struct BlePeripheralOptions {
  std::string id = "C0:FF:EE:00:00:01";
  std::optional<std::string> localName = "Nano X 1A2B";
  bool advertiseService = true;
  // 0 Nano X, 1 Flex, 2 Stax; 3 a newer generation whose profile the host does not know.
  int profile = 0;
  int mtu = 153;  // the frame size the device announces
  std::chrono::milliseconds discoveryDelay{0};
};

class SimBlePeripheral;

class SimBleBackend : public host::BleBackend {
 public:
  explicit SimBleBackend(bool adapterPresent = true);

  std::shared_ptr<SimBlePeripheral> add(std::shared_ptr<SimDevice> device,
                                        BlePeripheralOptions options = {});
  // Something else advertising nearby (no device behind it).
  std::shared_ptr<SimBlePeripheral> addBystander(BlePeripheralOptions options);
  // The next scan stops by itself, as when the adapter is switched off.
  void endScansUnexpectedly(bool end);

  std::vector<std::shared_ptr<host::BleAdapter>> adapters() override;

  class Adapter;

 private:
  std::shared_ptr<Adapter> adapter_;
};

class SimBlePeripheral : public host::BlePeripheral,
                         public std::enable_shared_from_this<SimBlePeripheral> {
 public:
  SimBlePeripheral(std::shared_ptr<SimDevice> device, BlePeripheralOptions options);

  // Test hooks.
  void dropLink();                      // the device went to sleep or out of range
  void queueNotification(Bytes value);  // sent just before the next answer
  void setAnswersMtu(bool answers);
  void setMtu(int mtu);
  void setWriteDelay(std::chrono::milliseconds delay);
  void setConnectDelay(std::chrono::milliseconds delay);
  int connects() const;
  std::vector<Bytes> writes() const;  // every value written, in order
  const BlePeripheralOptions& options() const { return options_; }

  std::string id() const override;
  std::optional<host::BleAdvertisement> properties() override;
  void connect() override;
  void disconnect() override;
  bool isConnected() override;
  void discoverServices() override;
  std::vector<host::BleCharacteristic> characteristics() override;
  void subscribe(const std::string& characteristicUuid) override;
  std::unique_ptr<host::BleNotificationStream> notifications() override;
  void write(const std::string& characteristicUuid, std::span<const std::uint8_t> value) override;

 private:
  std::string uuid(int characteristic) const;
  void notify(const Bytes& value);
  void endStreams();
  void received(const Bytes& frame);
  void answer(const Bytes& apdu);

  std::shared_ptr<SimDevice> device_;
  BlePeripheralOptions options_;
  mutable std::mutex mutex_;
  bool connected_ = false;
  bool subscribed_ = false;
  bool answersMtu_ = true;
  std::chrono::milliseconds writeDelay_{0}, connectDelay_{0};
  int connects_ = 0;
  std::vector<Bytes> writes_;
  std::vector<Bytes> queued_;
  std::vector<std::weak_ptr<host::BleNotificationQueue>> streams_;
  std::uint16_t expected_ = 0;
  std::size_t length_ = 0;
  Bytes message_;
};

}  // namespace pv::sim
