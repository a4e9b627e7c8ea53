/*
 * Plays the Bluetooth side of a simulated hardware wallet. The backend hands out one adapter,
 * which lists peripherals once a scan has run for their discovery delay. After connect and
 * subscribe, written frames are checked for tag and sequence and joined into a command, which goes
 * to the device; its answer is cut into frames again and pushed to the open notification streams.
 * Link state and reassembly state sit under the peripheral's mutex, which the caller's thread and
 * the device's answer callback both take.
 */
#include "tools/ledger-sim/sim_ble.hpp"

#include <algorithm>
#include <thread>

#include "base/error.hpp"

namespace pv::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Ledger's GATT services per device generation; every UUID ends in the ASCII of "Ledger".
constexpr const char* kGenerations[] = {"0004", "3004", "6004", "8004"};

}  // namespace

// Registry of peripherals, each paired with a flag telling whether a scan has found it. Its
// methods take the mutex, so a scan can be polled while a test adds devices.
class SimBleBackend::Adapter : public host::BleAdapter {
 public:
  void add(std::shared_ptr<SimBlePeripheral> p) {
    std::lock_guard lock(mutex_);
    all_.push_back({std::move(p), false});
  }
  void endUnexpectedly(bool end) {
    std::lock_guard lock(mutex_);
    endsEarly_ = end;
  }
  void startScan() override {
    std::lock_guard lock(mutex_);
    // A repeated start keeps the first start time, so discovery delays are not begun anew.
    if (!scanning_) scanStart_ = Clock::now();
    scanning_ = true;
  }
  void stopScan() override {
    std::lock_guard lock(mutex_);
    scanning_ = false;
  }
  bool scanning() override {
    std::lock_guard lock(mutex_);
    return scanning_ && !endsEarly_;
  }
  // Like BlueZ, a device once seen stays listed after the scan.
  std::vector<std::shared_ptr<host::BlePeripheral>> peripherals() override {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<host::BlePeripheral>> out;
    for (auto& [p, seen] : all_) {
      // The flag is set lazily, when the list is asked for: with a delay of 500 ms a peripheral is
      // missing at 499 ms and present from 500 ms on, provided the scan is still running at that
      // call.
      if (!seen && scanning_ && Clock::now() - scanStart_ >= p->options().discoveryDelay)
        seen = true;
      if (seen) out.push_back(p);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<SimBlePeripheral>, bool>> all_;
  bool scanning_ = false;
  bool endsEarly_ = false;
  Clock::time_point scanStart_{};
};

SimBleBackend::SimBleBackend(bool adapterPresent) {
  if (adapterPresent) adapter_ = std::make_shared<Adapter>();
}

std::shared_ptr<SimBlePeripheral> SimBleBackend::add(std::shared_ptr<SimDevice> device,
                                                     BlePeripheralOptions options) {
  auto p = std::make_shared<SimBlePeripheral>(std::move(device), std::move(options));
  if (adapter_) adapter_->add(p);
  return p;
}

std::shared_ptr<SimBlePeripheral> SimBleBackend::addBystander(BlePeripheralOptions options) {
  return add(nullptr, std::move(options));
}

void SimBleBackend::endScansUnexpectedly(bool end) {
  if (adapter_) adapter_->endUnexpectedly(end);
}

std::vector<std::shared_ptr<host::BleAdapter>> SimBleBackend::adapters() {
  if (!adapter_) return {};
  return {adapter_};
}

SimBlePeripheral::SimBlePeripheral(std::shared_ptr<SimDevice> device, BlePeripheralOptions options)
    : device_(std::move(device)), options_(std::move(options)) {}

// Profile 0 and characteristic 1 give 13d63400-2c97-0004-0001-4c6564676572. Number 0 is the
// service, 1 to 3 its characteristics; profiles outside 0 to 3 are clamped to the nearest entry.
std::string SimBlePeripheral::uuid(int characteristic) const {
  return std::string("13d63400-2c97-") + kGenerations[std::clamp(options_.profile, 0, 3)] + "-000" +
         std::to_string(characteristic) + "-4c6564676572";
}

std::string SimBlePeripheral::id() const {
  return options_.id;
}

std::optional<host::BleAdvertisement> SimBlePeripheral::properties() {
  host::BleAdvertisement ad;
  ad.localName = options_.localName;
  if (options_.advertiseService) ad.serviceUuids.push_back(uuid(0));
  return ad;
}

void SimBlePeripheral::connect() {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = connectDelay_;
  }
  // Slept without the mutex, so that state queries and test hooks are not held up meanwhile.
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  // A bystander never gets past this, so connected_ implies a non-null device_, on which
  // received() and answer() rely.
  if (!device_) throw Error("le-connection-abort-by-local");
  connected_ = true;
  ++connects_;
  // A message cut off by the previous disconnect must not be continued on the new link.
  expected_ = 0;
  message_.clear();
}

void SimBlePeripheral::disconnect() {
  std::lock_guard lock(mutex_);
  connected_ = false;
  subscribed_ = false;
  endStreams();
}

void SimBlePeripheral::dropLink() {
  disconnect();
}

bool SimBlePeripheral::isConnected() {
  std::lock_guard lock(mutex_);
  return connected_;
}

void SimBlePeripheral::discoverServices() {
  std::lock_guard lock(mutex_);
  if (!connected_) throw Error("Not connected");
}

std::vector<host::BleCharacteristic> SimBlePeripheral::characteristics() {
  std::lock_guard lock(mutex_);
  if (!connected_) throw Error("Not connected");
  return {{uuid(1), true, false}, {uuid(2), false, true}, {uuid(3), false, false}};
}

void SimBlePeripheral::subscribe(const std::string& characteristic) {
  std::lock_guard lock(mutex_);
  if (!connected_) throw Error("Not connected");
  if (characteristic != uuid(1)) throw Error("Operation is not supported");
  subscribed_ = true;
}

std::unique_ptr<host::BleNotificationStream> SimBlePeripheral::notifications() {
  auto s = std::make_shared<host::BleNotificationQueue>();
  std::lock_guard lock(mutex_);
  // A stream asked for without a link is already ended, so its reader is not left waiting for
  // values.
  if (!connected_)
    s->end();
  else
    streams_.push_back(s);
  return host::readNotifications(s);
}

// Called with mutex_ held. Values are dropped while nobody is subscribed; streams whose reader is
// gone are pruned on the way, since the list holds them weakly.
void SimBlePeripheral::notify(const Bytes& value) {
  if (!subscribed_) return;
  std::erase_if(streams_, [&](const std::weak_ptr<host::BleNotificationQueue>& w) {
    auto s = w.lock();
    if (s) s->push(value);
    return !s;
  });
}

void SimBlePeripheral::endStreams() {
  for (auto& w : streams_) {
    if (auto s = w.lock()) s->end();
  }
  streams_.clear();
}

void SimBlePeripheral::write(const std::string& characteristic,
                             std::span<const std::uint8_t> value) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = writeDelay_;
  }
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  if (!connected_) throw Error("Not connected");
  if (characteristic != uuid(2)) throw Error("Write not permitted");
  const Bytes frame(value.begin(), value.end());
  writes_.push_back(frame);
  received(frame);
}

// Runs under mutex_ from write(). A 5-byte frame starting with 0x08 is the MTU request; the rest
// must carry tag 0x05, a two-byte sequence number and, in frame 0, a two-byte length. A command of
// 200 bytes in 153-byte frames comes as 148 + 52 bytes, because the headers take 5 and 3.
void SimBlePeripheral::received(const Bytes& frame) {
  if (frame.size() == 5 && frame[0] == 0x08) {
    if (answersMtu_)
      notify({0x08, 0x00, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(options_.mtu)});
    return;
  }
  if (frame.size() < 3 || frame[0] != 0x05) {
    device_->noteProtocolError("BLE frame without the APDU tag");
    return;
  }
  // An oversized frame is noted but still processed.
  if (frame.size() > static_cast<std::size_t>(std::max(options_.mtu, 20))) {
    device_->noteProtocolError("BLE frame of " + std::to_string(frame.size()) + " bytes, MTU " +
                               std::to_string(options_.mtu));
  }
  const std::uint16_t sequence = frame[1] << 8 | frame[2];
  if (sequence != expected_) {
    device_->noteProtocolError("BLE sequence " + std::to_string(sequence) + ", expected " +
                               std::to_string(expected_));
    expected_ = 0;
    message_.clear();
    return;
  }
  std::size_t start = 3;
  if (sequence == 0) {
    if (frame.size() < 5) {
      device_->noteProtocolError("BLE first frame without a length");
      return;
    }
    length_ = std::size_t{frame[3]} << 8 | frame[4];
    message_.clear();
    start = 5;
  }
  message_.insert(message_.end(), frame.begin() + start, frame.end());
  ++expected_;
  if (message_.size() < length_) return;
  if (message_.size() > length_) device_->noteProtocolError("BLE message longer than announced");
  message_.resize(length_);
  answer(message_);
  expected_ = 0;
  message_.clear();
}

// Submitting just queues the command, so write() returns without waiting for the answer. The
// callback comes later on the device's worker thread, which has released the device mutex by then;
// otherwise taking mutex_ here while write() holds it and calls the device could deadlock.
void SimBlePeripheral::answer(const Bytes& apdu) {
  std::weak_ptr<SimBlePeripheral> weak = shared_from_this();
  device_->submit(apdu, [weak](Reply reply) {
    // The weak pointer keeps a pending command from prolonging the peripheral's life. Should self
    // turn out to be the last owner, the peripheral, and perhaps the device with it, is destroyed
    // on the worker thread, after the lock declared below is released.
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (!self->connected_) return;
    for (const auto& q : self->queued_) self->notify(q);
    self->queued_.clear();
    const std::size_t frameSize = static_cast<std::size_t>(std::max(self->options_.mtu, 20));
    const Bytes& a = reply.answer;
    std::size_t offset = 0;
    // The test on sequence 0 sends one frame even for an empty answer. With an MTU of 153 an
    // answer of 300 bytes leaves as 148, 150 and 2 bytes.
    for (std::uint16_t sequence = 0; sequence == 0 || offset < a.size(); ++sequence) {
      Bytes f{0x05, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
      if (sequence == 0) {
        f.push_back(static_cast<std::uint8_t>(a.size() >> 8));
        f.push_back(static_cast<std::uint8_t>(a.size()));
      }
      const std::size_t n = std::min(frameSize - f.size(), a.size() - offset);
      f.insert(f.end(), a.begin() + offset, a.begin() + offset + n);
      offset += n;
      self->notify(f);
    }
  });
}

void SimBlePeripheral::queueNotification(Bytes value) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(value));
}
void SimBlePeripheral::setAnswersMtu(bool answers) {
  std::lock_guard lock(mutex_);
  answersMtu_ = answers;
}
void SimBlePeripheral::setMtu(int mtu) {
  std::lock_guard lock(mutex_);
  options_.mtu = mtu;
}
void SimBlePeripheral::setWriteDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  writeDelay_ = delay;
}
void SimBlePeripheral::setConnectDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  connectDelay_ = delay;
}
int SimBlePeripheral::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}
std::vector<Bytes> SimBlePeripheral::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace pv::sim
