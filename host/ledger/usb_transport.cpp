/*
 * Finds, opens and talks to one USB Ledger, whose link sits in the shared LedgerState. Connecting
 * drops the old link, picks a device, opens it with retries and stores the new link. An exchange
 * takes the link out of the state, runs on another thread under a time limit, and puts the link
 * back only when an answer came. After a timeout or a failure the state therefore stays empty, and
 * the caller must connect again.
 */
#include "host/ledger/usb_transport.hpp"

#include <cstdio>
#include <thread>

#include "base/error.hpp"
#include "host/ledger/apdu_hex.hpp"
#include "base/own_thread.hpp"
#include "host/ledger/text_forms.hpp"
#include "host/log/trace_log.hpp"

namespace pv::host {
namespace {

bool isLedgerInterface(const HidInterfaceInfo& i) {
  return i.vendorId == kLedgerVendorId && i.usagePage == kLedgerUsagePage;
}

std::string hexByte(std::uint8_t b) {
  char out[3];
  std::snprintf(out, sizeof out, "%02x", b);
  return out;
}

}  // namespace

ApduAnswer HidLink::exchange(const ApduCommand& command, int readTimeoutMs) {
  // Held over both halves, so that no other command's reports come between a write and its answer.
  std::lock_guard lock(io_);
  writeHidApdu(*handle_, command);
  return readHidAnswer(*handle_, readTimeoutMs);
}

UsbTransport::UsbTransport(std::shared_ptr<HidBackend> backend, LedgerState& state,
                           UsbTimeouts timeouts)
    : backend_(std::move(backend)), state_(state), timeouts_(timeouts) {}

std::vector<HidDevice> UsbTransport::list() {
  std::vector<HidDevice> out;
  for (const auto& i : backend_->enumerate())
    if (isLedgerInterface(i)) out.push_back({lossyUtf8(i.path), i.product.value_or("Ledger")});
  return out;
}

std::string UsbTransport::connect(const std::optional<std::string>& deviceId) {
  trace("usb connect: requested=" + debugForm(deviceId));
  std::shared_ptr<HidLink> previous;
  {
    std::lock_guard lock(state_.mutex);
    previous = std::move(state_.link);
  }
  // The old handle is let go before the new open, and outside the mutex, so that a slow close does
  // not hold up other users of the state.
  previous.reset();

  std::vector<HidInterfaceInfo> ledgers;
  for (auto& i : backend_->enumerate())
    if (isLedgerInterface(i)) ledgers.push_back(std::move(i));

  const auto refuse = [&](const std::string& message) {
    trace("usb connect: " + message + " (attached=" + std::to_string(ledgers.size()) + ")");
    return Error(message);
  };
  // Points into ledgers, which must not change from here on.
  const HidInterfaceInfo* chosen = nullptr;
  if (deviceId && ledgers.empty()) throw refuse("No Ledger device found");
  if (deviceId) {
    // Ids are compared in the same text form that list() gives out; the open below uses the raw
    // path, since the text form may have lost bytes.
    for (const auto& i : ledgers)
      if (lossyUtf8(i.path) == *deviceId) chosen = &i;
  }
  if (!chosen) {
    // A stale id (the device re-enumerated under a new path) is replaced by the only Ledger.
    if (ledgers.empty()) throw refuse("No Ledger device found");
    // Reached without an id, or with one that matches nothing: with two devices attached the
    // choice would be a guess.
    if (ledgers.size() > 1) throw refuse("multipleLedgers");
    chosen = &ledgers.front();
  }
  const std::string id = lossyUtf8(chosen->path);

  std::unique_ptr<HidHandle> handle;
  std::string lastError;
  // The delay follows each failed attempt, the last one too: with the defaults, five failures
  // sleep 5 x 250 ms = 1.25 s in all.
  for (int attempt = 0; attempt < timeouts_.openAttempts && !handle; ++attempt) {
    try {
      handle = backend_->open(chosen->path);
      handle->setBlocking(true);
    } catch (const std::exception& e) {
      lastError = e.what();
      trace("usb open attempt " + std::to_string(attempt) + " failed: " + lastError);
      std::this_thread::sleep_for(timeouts_.openRetryDelay);
    }
  }
  if (!handle) throw Error("No Ledger device found: " + lastError);

  trace("usb connect: transport open ok (id=" + id + ")");
  auto link = std::make_shared<HidLink>(std::move(handle));
  {
    std::lock_guard lock(state_.mutex);
    // Another connect may have stored a link since the first lock. It lands in previous and is
    // released on return, after the mutex is free.
    std::swap(previous, state_.link);
    state_.link = std::move(link);
  }
  return id;
}

void UsbTransport::disconnect() {
  // Declared before the lock, so it is destroyed after it and the device closes with the mutex
  // already released.
  std::shared_ptr<HidLink> link;
  std::lock_guard lock(state_.mutex);
  link = std::move(state_.link);
}

bool UsbTransport::isConnected() {
  {
    std::lock_guard lock(state_.mutex);
    if (!state_.link) return false;
  }
  // Asks whether some Ledger is attached, not whether it is the one that was opened. The mutex is
  // free during the enumeration.
  for (const auto& i : backend_->enumerate())
    if (isLedgerInterface(i)) return true;
  return false;
}

asio::awaitable<std::string> UsbTransport::exchange(std::string apduHex) {
  // Parsed before the link is taken, so malformed input throws and leaves the connection as it
  // was.
  const ApduCommand command = splitApdu(decodeApduHex(apduHex));
  const std::string size = std::to_string(command.data.size() + 5);
  // Only the four header bytes and the size reach the log, not the data.
  trace("usb send: apdu " + hexByte(command.cla) + hexByte(command.ins) + hexByte(command.p1) +
        hexByte(command.p2) + " (" + size + " bytes)");

  // The link leaves the state for the exchange: a second exchange meanwhile finds none.
  std::shared_ptr<HidLink> link;
  {
    std::lock_guard lock(state_.mutex);
    link = std::move(state_.link);
  }
  if (!link) throw Error("Ledger not connected");

  struct Outcome {
    std::shared_ptr<HidLink> link;
    std::optional<ApduAnswer> answer;
    std::string error;
  };
  // A named closure: GCC 12 may destroy a temporary in a co_await expression twice.
  auto work = [link = std::move(link), command, readTimeout = timeouts_.readTimeoutMs]() mutable {
    Outcome o{std::move(link), std::nullopt, {}};
    // A failure is carried back as text, and the coroutine throws it again after logging it.
    try {
      o.answer = o.link->exchange(command, readTimeout);
    } catch (const std::exception& e) {
      o.error = e.what();
    }
    return o;
  };
  auto outcome = co_await awaitWithin(std::move(work), timeouts_.exchangeLimit);

  if (!outcome) {
    trace("usb exchange timed out (apdu " + size + " bytes)");
    throw Error("Ledger exchange timed out");
  }
  // The link is not put back here; it goes away with the outcome. A status word that reports an
  // error is still an answer and does not come this way.
  if (!outcome->answer) {
    trace("usb exchange failed: " + outcome->error + " (apdu " + size + " bytes)");
    throw Error(outcome->error);
  }
  std::shared_ptr<HidLink> replaced;
  {
    std::lock_guard lock(state_.mutex);
    replaced = std::move(state_.link);
    state_.link = std::move(outcome->link);
  }
  const auto& answer = *outcome->answer;
  // The status word follows the payload, high byte first, in the order the device sent it.
  const std::uint8_t sw[2] = {static_cast<std::uint8_t>(answer.statusWord >> 8),
                              static_cast<std::uint8_t>(answer.statusWord)};
  co_return encodeHexLower(answer.payload) + encodeHexLower(sw);
}

}  // namespace pv::host
