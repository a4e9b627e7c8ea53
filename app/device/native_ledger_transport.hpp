#pragma once
// One opened Ledger, reached through the host's exchange command of its kind, with the Ledger
// APDU conventions on top: Lc always present, the 256-byte data limit, status-word checks and
// the per-transport method lock that keeps two app calls from interleaving their APDUs.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/device/transport_kind.hpp"

namespace pv::device {

class NativeTransportHub;

class NativeLedgerTransport {
 public:
  // Trace every exchange, not only those answered with a status other than 9000.
  inline static bool verbose = false;

  NativeLedgerTransport(NativeTransportHub& hub, TransportKind kind, std::string deviceId, int id)
      : hub_(hub), kind_(kind), deviceId_(std::move(deviceId)), id_(id) {}

  TransportKind kind() const { return kind_; }
  const std::string& deviceId() const { return deviceId_; }
  int id() const { return id_; }

  // One APDU out, the whole answer (status word last) back.
  asio::awaitable<codec::Bytes> exchange(codec::Bytes apdu);

  // CLA INS P1 P2 Lc data; throws TransportStatusError unless the status is accepted.
  asio::awaitable<codec::Bytes> send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                     std::uint8_t p2, codec::Bytes data,
                                     std::vector<std::uint16_t> accepted);
  asio::awaitable<codec::Bytes> send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                     std::uint8_t p2, codec::Bytes data = {});

  // Clears the current transport when it is this one, then drops the host's link.
  asio::awaitable<void> close();

  class MethodLock {
   public:
    explicit MethodLock(std::optional<std::string>& slot) : slot_(&slot) {}
    MethodLock(MethodLock&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
    MethodLock(const MethodLock&) = delete;
    ~MethodLock() {
      if (slot_) slot_->reset();
    }

   private:
    std::optional<std::string>* slot_;
  };
  // Held for the whole app call; a second call meanwhile fails with
  // "Ledger Device is busy (lock <method>)".
  MethodLock lockMethod(std::string method);

 private:
  NativeTransportHub& hub_;
  TransportKind kind_;
  std::string deviceId_;
  int id_;
  std::optional<std::string> lockedBy_;
};

}  // namespace pv::device
