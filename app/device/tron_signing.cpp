/*
 * Decides how a TRON transaction is put to the device and builds the commands for either way.
 * tronSignsByHash picks the route from the app's name and version and the transaction's field
 * sizes; tronSignPackets and tronSignHashApdu then turn the same raw bytes into commands. Nothing
 * is kept between calls, and both builders expect the path already serialized.
 */
#include "app/device/tron_signing.hpp"

#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

constexpr std::size_t kMaxPacket = 250;

// Needs exactly three non-empty runs of digits. The third runs to the end of the text, so a suffix
// or a fourth part meets a non-digit and gives nothing.
std::optional<std::vector<unsigned>> versionParts(std::string_view v) {
  std::vector<unsigned> parts;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? v.find('.', start) : v.size();
    if (end == std::string_view::npos || end == start) return std::nullopt;
    unsigned n = 0;
    for (std::size_t k = start; k < end; ++k) {
      // Testing n before it grows keeps it at 1000009 or less, so a long run of digits cannot
      // overflow.
      if (v[k] < '0' || v[k] > '9' || n > 100000) return std::nullopt;
      n = n * 10 + static_cast<unsigned>(v[k] - '0');
    }
    parts.push_back(n);
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool tronAppReviewsFields(const std::optional<AppAndVersion>& app) {
  if (!app || app->name != "Tron") return false;
  auto parts = versionParts(app->version);
  if (!parts) return false;
  const std::vector<unsigned> minimum = {0, 8, 1};
  // Vectors compare number by number from the left, so 0.10.0 passes although it sorts before
  // 0.8.1 as text.
  return *parts >= minimum;
}

bool tronSignsByHash(bool signByHash, const std::optional<AppAndVersion>& app,
                     codec::ByteView rawTransaction) {
  if (!signByHash) return false;
  return !tronAppReviewsFields(app) || !codec::tronFieldSizeRuleHolds(rawTransaction, kMaxPacket);
}

std::vector<Apdu> tronSignPackets(const codec::Bytes& serializedPath, codec::ByteView raw) {
  std::vector<codec::Bytes> packets(1, serializedPath);
  std::size_t pos = 0;
  while (pos < raw.size()) {
    // at moves over the field's header while pos stays on its first byte, so length covers both: a
    // one-byte tag, a one-byte size and n = 32 give 34.
    std::size_t at = pos;
    const std::uint64_t tag = codec::readVarint(raw, at);
    std::size_t length;
    if ((tag & 0x07) == 0) {
      codec::readVarint(raw, at);
      length = at - pos;
    } else {
      const std::uint64_t n = codec::readVarint(raw, at);
      // Bounding n by the input size first keeps a huge declared size from wrapping the sum below.
      if (n > raw.size()) throw Error("Too many bytes to encode.");
      length = at - pos + static_cast<std::size_t>(n);
    }
    if (length > kMaxPacket) throw Error("Too many bytes to encode.");
    if (pos + length > raw.size()) throw Error("TRON transaction: field runs past the end");
    // Fields are not split. With 240 bytes already in the packet, a 34-byte field opens a new one;
    // the path counts towards the first packet.
    if (packets.back().size() + length > kMaxPacket) packets.emplace_back();
    packets.back().insert(packets.back().end(), raw.begin() + pos, raw.begin() + pos + length);
    pos += length;
  }
  std::vector<Apdu> out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    Apdu a;
    a.ins = 0x04;
    if (packets.size() == 1)
      a.p1 = 0x10;
    else
      a.p1 = i == 0 ? 0x00 : i + 1 == packets.size() ? 0x90 : 0x80;
    a.data = std::move(packets[i]);
    out.push_back(std::move(a));
  }
  return out;
}

Apdu tronSignHashApdu(const codec::Bytes& serializedPath, codec::ByteView raw) {
  Apdu a;
  a.ins = 0x05;
  a.data = serializedPath;
  const auto id = codec::sha256(raw);
  a.data.insert(a.data.end(), id.begin(), id.end());
  return a;
}

}  // namespace pv::device
