#pragma once
// The errors of a Ledger conversation: a refused status word, and the transport's own
// refusals (a too-long APDU, a second app call on a busy transport).

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace pv::device {

// The symbolic name of a Ledger status word, or "UNKNOWN_ERROR".
std::string statusName(std::uint16_t status);
// "Ledger device: <wording or name> (0x<status in lower-case hex>)".
std::string statusMessage(std::uint16_t status);

// Named "TransportStatusError", or "LockedDeviceError" for 0x5515.
class TransportStatusError : public Error {
 public:
  explicit TransportStatusError(std::uint16_t status);
  std::uint16_t statusCode() const { return statusCode_; }
  const std::string& statusText() const { return statusText_; }

 private:
  std::uint16_t statusCode_;
  std::string statusText_;
};

// A refusal by the transport itself; `id` tells which ("DataLengthTooBig", "TransportLocked").
class TransportError : public Error {
 public:
  TransportError(const std::string& message, std::string id)
      : Error(message, "TransportError"), id_(std::move(id)) {}
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

}  // namespace pv::device
