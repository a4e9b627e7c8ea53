#pragma once
// APDUs as the simulated device sees them, and the status words it answers with.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/codec/bytes.hpp"

namespace pv::sim {

using codec::Bytes;
using codec::ByteView;

struct Apdu {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
};

// CLA INS P1 P2, then Lc and exactly Lc data bytes (a bare 4-byte command has no data).
std::optional<Apdu> parseApdu(ByteView raw);

namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kUserRejected = 0x6985;
inline constexpr std::uint16_t kLocked = 0x5515;
inline constexpr std::uint16_t kAppNotInstalled = 0x6807;
inline constexpr std::uint16_t kSolanaBlindSigning = 0x6808;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kInvalidData = 0x6A80;
inline constexpr std::uint16_t kSolanaSignerMissing = 0x6A81;
inline constexpr std::uint16_t kTronDataOff = 0x6A8B;
inline constexpr std::uint16_t kTronSignByHashOff = 0x6A8C;
inline constexpr std::uint16_t kTronCustomContractsOff = 0x6A8D;
inline constexpr std::uint16_t kEip712Unfinished = 0x6A00;
inline constexpr std::uint16_t kWrongP1P2 = 0x6B00;
inline constexpr std::uint16_t kInsNotSupported = 0x6D00;
inline constexpr std::uint16_t kClaNotSupported = 0x6E00;
inline constexpr std::uint16_t kAppNotOpen = 0x6511;
}  // namespace sw

// Thrown inside an app to answer with a status word and no data.
struct StatusError : std::runtime_error {
  explicit StatusError(std::uint16_t status);
  std::uint16_t status;
};

Bytes withStatus(Bytes data, std::uint16_t status);

// A BIP-32 path as the apps receive it: one count byte, then 4-byte big-endian indexes.
std::vector<std::uint32_t> readApduPath(ByteView data, std::size_t& pos);

}  // namespace pv::sim
