#pragma once
// How a TRON transaction goes to the Tron app: field by field when the app and the
// transaction allow it (the device then shows what it signs), otherwise as its hash. Pure.

#include <optional>
#include <string_view>
#include <vector>

#include "app/device/apdu.hpp"
#include "app/device/dashboard.hpp"

namespace pv::device {

// The app is "Tron" with a version of the form digits.digits.digits, at least 0.8.1.
bool tronAppReviewsFields(const std::optional<AppAndVersion>& app);

// Sign by hash exactly when asked to and either the app or the transaction's field sizes do not
// allow the field-by-field review.
bool tronSignsByHash(bool signByHash, const std::optional<AppAndVersion>& app,
                     codec::ByteView rawTransaction);

// The INS 0x04 packets: the path first, whole top-level fields of at most 250 bytes each, P1 0x10
// for a single packet, else 0x00, 0x80…, 0x90. A longer field fails with "Too many bytes to
// encode.".
std::vector<Apdu> tronSignPackets(const codec::Bytes& serializedPath,
                                  codec::ByteView rawTransaction);

// INS 0x05: the path and the transaction id (SHA-256 of the raw transaction).
Apdu tronSignHashApdu(const codec::Bytes& serializedPath, codec::ByteView rawTransaction);

}  // namespace pv::device
