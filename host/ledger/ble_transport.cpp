/*
 * Finds a Ledger over Bluetooth LE, sets up one link to it and exchanges APDUs over that link. A
 * connect scans, settles on one peripheral, subscribes to the matching profile, agrees on an MTU
 * and stores the result in state_. Exchanges, link checks and reconnects work on a copy taken
 * under state_.mutex, so the mutex is not held during device I/O. Set-up, frame writes, link
 * checks and hang-ups run through callWithin with a limit, and a failed exchange removes the
 * stored link.
 */
#include "host/ledger/ble_transport.hpp"

#include <memory>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "base/own_thread.hpp"
#include "host/ledger/apdu_hex.hpp"
#include "host/ledger/ble_framing.hpp"
#include "host/ledger/ble_profiles.hpp"
#include "host/ledger/text_forms.hpp"
#include "host/log/trace_log.hpp"

namespace pv::host {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::shared_ptr<BlePeripheral>> ledgersAmong(
    const std::vector<std::shared_ptr<BlePeripheral>>& peripherals) {
  std::vector<std::shared_ptr<BlePeripheral>> out;
  for (const auto& p : peripherals)
    if (ledgerNameOf(p->properties())) out.push_back(p);
  return out;
}

void stopQuietly(BleAdapter& adapter) {
  try {
    adapter.stopScan();
  } catch (const std::exception&) {
    // The scan's own failure is the one worth reporting.
  }
}

// A finished set-up's link, hung up when nobody takes it: a set-up that outlives its limit is
// dropped on its own thread and must not leave the device connected to no one.
class UnclaimedConn {
 public:
  // A move leaves conn_ null in the source, so however often the result is handed on, one holder
  // at most disconnects in its destructor.
  explicit UnclaimedConn(BleConn conn) : conn_(std::make_unique<BleConn>(std::move(conn))) {}
  UnclaimedConn(UnclaimedConn&&) noexcept = default;
  UnclaimedConn& operator=(UnclaimedConn&&) noexcept = default;  // only ever into an empty one
  ~UnclaimedConn() {
    if (!conn_) return;
    try {
      conn_->peripheral->disconnect();
    } catch (...) {
    }
  }
  // Precondition: conn_ is set, since it is dereferenced unchecked. Clearing it afterwards turns
  // the destructor into a no-op, so the link now belongs to the caller, who must store or drop it.
  BleConn take() {
    BleConn conn = std::move(*conn_);
    conn_.reset();
    return conn;
  }

 private:
  std::unique_ptr<BleConn> conn_;
};

}  // namespace

BleTransport::BleTransport(BleState& state, BleTimeouts timeouts)
    : state_(state), timeouts_(timeouts) {}

std::shared_ptr<BleAdapter> BleTransport::firstAdapter() {
  auto adapters =
      state_.central ? state_.central->adapters() : std::vector<std::shared_ptr<BleAdapter>>{};
  if (adapters.empty()) throw Error("No Bluetooth adapter");
  return adapters.front();
}

void BleTransport::store(BleConn conn) {
  // Declared before the lock, so it is destroyed after the mutex is released: if the old link's
  // last reference goes here, its destructor runs outside state_.mutex.
  std::optional<BleConn> released;
  std::lock_guard lock(state_.mutex);
  released = std::move(state_.link);
  state_.link = std::move(conn);
}

std::optional<BleConn> BleTransport::take() {
  std::lock_guard lock(state_.mutex);
  auto link = std::move(state_.link);
  // Moving from an optional leaves it engaged with a moved-from value, so the reset is what makes
  // the state read as not connected.
  state_.link.reset();
  return link;
}

bool BleTransport::linkUp(const std::shared_ptr<BlePeripheral>& peripheral) {
  try {
    // The lambda owns its own reference to the peripheral because the call may outlive the limit.
    // A timeout gives nullopt and counts as not connected, as does an exception.
    return callWithin([peripheral] { return peripheral->isConnected(); }, timeouts_.linkCheckLimit)
        .value_or(false);
  } catch (const std::exception&) {
    return false;
  }
}

void BleTransport::drop(const std::shared_ptr<BlePeripheral>& peripheral) {
  try {
    callWithin(
        [peripheral] {
          peripheral->disconnect();
          return true;
        },
        timeouts_.linkCheckLimit);
  } catch (const std::exception&) {
    // A link that will not go away cleanly is gone for us all the same.
  }
}

std::vector<BleDevice> BleTransport::scan() {
  std::lock_guard scanning(scanLock_);
  auto adapter = firstAdapter();
  adapter->startScan();
  std::vector<std::shared_ptr<BlePeripheral>> seen;
  try {
    std::this_thread::sleep_for(timeouts_.scanWindow);
    // Listed before stopScan: the BlueZ adapter forgets which devices it heard once the scan ends,
    // and would list none afterwards.
    seen = adapter->peripherals();
  } catch (const std::exception&) {
    stopQuietly(*adapter);
    throw;
  }
  adapter->stopScan();
  std::vector<BleDevice> out;
  for (const auto& p : seen)
    if (auto name = ledgerNameOf(p->properties())) out.push_back({p->id(), *name});
  return out;
}

std::shared_ptr<BlePeripheral> BleTransport::search(BleAdapter& adapter,
                                                    const std::optional<std::string>& id) {
  const auto deadline = Clock::now() + timeouts_.searchLimit;
  if (id) {
    for (;;) {
      std::vector<std::shared_ptr<BlePeripheral>> seen;
      try {
        seen = adapter.peripherals();
      } catch (const std::exception& e) {
        trace(std::string("ble find failed: ") + e.what());
        throw;
      }
      for (const auto& p : seen)
        if (p->id() == *id) return p;
      if (Clock::now() >= deadline)
        throw Error("Selected Ledger not found over Bluetooth — unlock it and keep its screen on");
      if (!adapter.scanning()) throw Error("Bluetooth scan ended unexpectedly");
      std::this_thread::sleep_for(timeouts_.searchPoll);
    }
  }

  std::vector<std::shared_ptr<BlePeripheral>> ledgers;
  for (;;) {
    ledgers = ledgersAmong(adapter.peripherals());
    if (!ledgers.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(timeouts_.searchPoll);
  }
  if (!ledgers.empty()) {
    // A second Ledger advertising a moment later must not be missed: picking one would be a guess.
    std::this_thread::sleep_for(timeouts_.secondDeviceWait);
    // The fresh listing replaces the old one rather than adding to it, so a Ledger that vanished
    // during the wait is not counted: one seen, then none, ends in the not-found error.
    ledgers = ledgersAmong(adapter.peripherals());
  }
  trace("ble scan: " + std::to_string(ledgers.size()) + " ledger(s) discovered");
  if (ledgers.empty())
    throw Error("No Ledger found over Bluetooth (is it unlocked, with Bluetooth enabled?)");
  if (ledgers.size() > 1) throw Error("multipleLedgers");
  return ledgers.front();
}

BleConn BleTransport::setUp(const std::shared_ptr<BlePeripheral>& peripheral) {
  peripheral->connect();
  peripheral->discoverServices();
  const auto characteristics = peripheral->characteristics();
  const auto find = [&](std::string_view uuid) -> const BleCharacteristic* {
    for (const auto& c : characteristics)
      if (sameUuid(c.uuid, uuid)) return &c;
    return nullptr;
  };
  const BleProfile* matched = nullptr;
  for (const auto& profile : ledgerBleProfiles()) {
    const auto* notify = find(profile.notify);
    if (notify && notify->notify && find(profile.write)) {
      matched = &profile;
      break;
    }
  }
  if (!matched)
    throw Error("No Ledger BLE service profile matched (unsupported device generation?)");
  const std::string notifyUuid(matched->notify), writeUuid(matched->write);
  trace("ble profile matched: notify=" + notifyUuid + " write=" + writeUuid);

  peripheral->subscribe(notifyUuid);
  // Opened before the request is written: the BlueZ backend gives a stream just what arrives after
  // it exists, so a quick answer would otherwise be lost.
  auto stream = peripheral->notifications();
  peripheral->write(writeUuid, bleMtuRequest());

  int mtu = kBleMtuFloor;
  // One deadline covers the whole handshake. Notifications that are not an MTU answer use up time
  // without extending it, and once nothing is left the loop times out without calling next().
  const auto deadline = Clock::now() + timeouts_.mtuLimit;
  std::vector<std::uint8_t> value;
  for (;;) {
    const auto left = deadline - Clock::now();
    const auto next = left > Clock::duration::zero() ? stream->next(left, value)
                                                     : BleNotificationStream::Next::TimedOut;
    if (next == BleNotificationStream::Next::TimedOut)
      throw Error("Ledger did not answer the MTU handshake");
    if (next == BleNotificationStream::Next::Ended) {
      trace("ble mtu: device answered nothing usable, falling back");
      break;
    }
    if (auto m = bleMtuAnswer(value)) {
      trace("ble mtu negotiated: " + std::to_string(*m));
      if (*m < kBleMtuFloor) trace("ble mtu: raised " + std::to_string(*m) + " to floor 20");
      // With the floor at 20 that the trace names, an answer of 10 gives 20 and one of 150 stays
      // 150.
      mtu = std::max(*m, kBleMtuFloor);
      break;
    }
  }
  return BleConn{peripheral, writeUuid, mtu};
}

std::optional<BleConn> BleTransport::setUpWithin(const std::shared_ptr<BlePeripheral>& peripheral) {
  // The task keeps the transport and the peripheral alive if it outlives this call, so the
  // transport must be owned by a shared_ptr. Wrapping the result in UnclaimedConn hangs up a link
  // that completes after the limit.
  auto conn = callWithin(
      [self = shared_from_this(), peripheral] { return UnclaimedConn(self->setUp(peripheral)); },
      timeouts_.setupLimit);
  if (!conn) return std::nullopt;
  return conn->take();
}

std::string BleTransport::connect(const std::optional<std::string>& deviceId) {
  trace("ble connect: requested=" + debugForm(deviceId));
  // The old link goes before the search starts, so a connect that then fails leaves nothing
  // stored.
  if (auto previous = take()) drop(previous->peripheral);

  std::lock_guard scanning(scanLock_);
  auto adapter = firstAdapter();
  adapter->startScan();
  std::shared_ptr<BlePeripheral> peripheral;
  try {
    peripheral = search(*adapter, deviceId);
  } catch (const std::exception&) {
    stopQuietly(*adapter);
    throw;
  }
  // Discovery ends before the set-up, but scanLock_ stays held until this function returns, so a
  // scan() started now waits for the set-up too.
  adapter->stopScan();
  trace("ble: peripheral found");

  const std::string id = peripheral->id();
  try {
    auto conn = setUpWithin(peripheral);
    if (!conn) throw Error("Bluetooth connect timed out — is this really your Ledger?");
    store(std::move(*conn));
  } catch (const std::exception& e) {
    trace(std::string("ble connect_inner failed: ") + e.what());
    drop(peripheral);
    throw Error(e.what());
  }
  trace("ble connect ok (incl. MTU, id=" + id + ")");
  return id;
}

std::string BleTransport::exchange(const std::string& apduHex) {
  // Decoded outside the lock and the try block, so an exception thrown here leaves the stored link
  // in place.
  const auto apdu = decodeApduHex(apduHex);
  std::lock_guard exchanging(exchangeLock_);
  std::optional<BleConn> conn;
  {
    std::lock_guard lock(state_.mutex);
    conn = state_.link;
  }
  if (!conn) throw Error("Ledger not connected over BLE");

  try {
    const auto& peripheral = conn->peripheral;
    bool found = false;
    for (const auto& c : peripheral->characteristics())
      found = found || sameUuid(c.uuid, conn->writeCharacteristic);
    if (!found) throw Error("write char missing");
    // Opened before the first frame goes out and fresh for each exchange, so it holds nothing
    // queued earlier and does not miss an early reply.
    auto stream = peripheral->notifications();

    const auto frames = frameBleApdu(apdu, conn->mtu);
    const std::string n = std::to_string(frames.size());
    trace("ble send: apdu " + std::to_string(apdu.size()) + " bytes as " + n + " frame(s), mtu " +
          std::to_string(conn->mtu));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::string where = "frame " + std::to_string(i) + "/" + n + ": ";
      std::optional<bool> written;
      try {
        // Frames go out in order, each waiting for the previous write. The lambda copies the frame
        // because it may still run after a timeout. Of three frames, a failure in the last one
        // reads "frame 2/3: ...".
        written = callWithin(
            [peripheral, uuid = conn->writeCharacteristic, frame = frames[i]] {
              peripheral->write(uuid, frame);
              return true;
            },
            timeouts_.writeLimit);
      } catch (const std::exception& e) {
        throw Error(where + e.what());
      }
      if (!written) throw Error(where + "write timed out");
    }

    BleAnswerAssembler answer;
    std::vector<std::uint8_t> value;
    for (;;) {
      // The limit applies to each notification, not to the whole answer, so a long reply may take
      // many times as long while it keeps arriving.
      const auto next = stream->next(timeouts_.notificationLimit, value);
      if (next == BleNotificationStream::Next::Ended) throw Error("BLE connection closed");
      if (next == BleNotificationStream::Next::TimedOut) {
        trace("ble recv timed out after " + std::to_string(answer.frames()) + " frame(s), " +
              std::to_string(answer.collected()) + "/" +
              (answer.started() ? std::to_string(answer.announced()) : std::string("?")) +
              " bytes");
        throw Error("Timed out waiting for the device");
      }
      if (answer.feed(value)) break;
    }
    trace("ble recv: " + std::to_string(answer.answer().size()) + " bytes in " +
          std::to_string(answer.frames()) + " notification(s)");
    return encodeHexLower(answer.answer());
  } catch (const std::exception& e) {
    trace(std::string("ble exchange failed: ") + e.what());
    // After a failed exchange the link is removed, not just reported broken: later exchanges throw
    // at once and reconnect() returns false until connect() succeeds.
    if (auto link = take()) drop(link->peripheral);
    throw Error(e.what());
  }
}

void BleTransport::disconnect() {
  if (auto link = take()) drop(link->peripheral);
}

bool BleTransport::isConnected() {
  std::optional<BleConn> conn;
  {
    std::lock_guard lock(state_.mutex);
    conn = state_.link;
  }
  return conn && linkUp(conn->peripheral);
}

bool BleTransport::reconnect() {
  std::optional<BleConn> conn;
  {
    std::lock_guard lock(state_.mutex);
    conn = state_.link;
  }
  if (!conn) return false;
  if (linkUp(conn->peripheral)) return true;
  try {
    // Reuses the known peripheral without scanning. On failure the old link stays stored, so a
    // later call can try again.
    auto fresh = setUpWithin(conn->peripheral);
    if (!fresh) {
      trace("ble reconnect failed: timed out");
      return false;
    }
    store(std::move(*fresh));
    trace("ble reconnect ok (id=" + conn->peripheral->id() + ")");
    return true;
  } catch (const std::exception& e) {
    trace(std::string("ble reconnect failed: ") + e.what());
    return false;
  }
}

}  // namespace pv::host
