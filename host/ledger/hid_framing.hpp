#pragma once
// One APDU over Ledger's HID framing: 64-byte reports on channel 0x0101 with tag 0x05 and a
// sequence index, the message prefixed with its 2-byte length.

#include <cstdint>
#include <string>
#include <vector>

#include "host/ledger/hid_backend.hpp"

namespace pv::host {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kLedgerVendorId = 0x2C97;
inline constexpr std::uint16_t kLedgerUsagePage = 0xFFA0;
inline constexpr std::size_t kHidReportSize = 64;
inline constexpr std::size_t kHidChunkSize = 59;  // 64 minus channel, tag and sequence

// The transport's failure texts; the device layer matches them by pattern.
inline constexpr const char* kHidIoError = "Ledger device: Io error";
std::string hidCommError(const std::string& detail);

struct ApduCommand {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;  // at most 255 bytes
};

struct ApduAnswer {
  Bytes payload;
  std::uint16_t statusWord = 0;
};

// CLA INS P1 P2 from the first four bytes; the caller's Lc (byte 4) is dropped and rebuilt from
// the data. Throws "APDU too short" below four bytes.
ApduCommand splitApdu(const Bytes& apdu);

// CLA INS P1 P2 Lc data.
Bytes serializeApdu(const ApduCommand& command);

// Throws pv::Error with the transport's texts.
void writeHidApdu(HidHandle& device, const ApduCommand& command);
ApduAnswer readHidAnswer(HidHandle& device, int readTimeoutMs);

}  // namespace pv::host
