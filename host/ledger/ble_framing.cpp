/*
 * Splits an APDU into tagged, numbered frames and gathers the frames of an answer back into one
 * byte string. Both directions put a two-byte big-endian length ahead of the payload, in the first
 * frame only.
 */
#include "host/ledger/ble_framing.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace pv::host {
namespace {

constexpr std::uint8_t kTagApdu = 0x05;
constexpr std::uint8_t kTagMtu = 0x08;

}  // namespace

std::vector<std::vector<std::uint8_t>> frameBleApdu(std::span<const std::uint8_t> apdu, int mtu) {
  if (apdu.size() > 0xFFFF) throw Error("APDU too long");
  std::vector<std::uint8_t> message{static_cast<std::uint8_t>(apdu.size() >> 8),
                                    static_cast<std::uint8_t>(apdu.size())};
  message.insert(message.end(), apdu.begin(), apdu.end());
  // Three bytes of each frame go to the tag and sequence number. At MTU 20 a 40-byte APDU makes a
  // 42-byte message, sent as 17, 17 and 8 bytes.
  const std::size_t chunk = static_cast<std::size_t>(std::max(mtu - 3, kBleMtuFloor - 3));
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t offset = 0, i = 0; offset < message.size(); offset += chunk, ++i) {
    const std::size_t n = std::min(chunk, message.size() - offset);
    std::vector<std::uint8_t> frame{kTagApdu, static_cast<std::uint8_t>(i >> 8),
                                    static_cast<std::uint8_t>(i)};
    frame.insert(frame.end(), message.begin() + offset, message.begin() + offset + n);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Nothing resets the collected state, so each answer needs a new assembler.
bool BleAnswerAssembler::feed(std::span<const std::uint8_t> n) {
  if (n.size() < 3 || n[0] != kTagApdu) return false;
  std::size_t start = 3;
  if (!started_) {
    if (n.size() < 5) throw Error("Malformed first BLE frame");
    announced_ = (std::size_t{n[3]} << 8) | n[4];
    started_ = true;
    start = 5;
  }
  ++frames_;
  answer_.insert(answer_.end(), n.begin() + start, n.end());
  if (answer_.size() < announced_) return false;
  // Bytes beyond the announced length are cut off. An announced length of 0 completes on the first
  // frame.
  answer_.resize(announced_);
  return true;
}

std::vector<std::uint8_t> bleMtuRequest() {
  return {kTagMtu, 0x00, 0x00, 0x00, 0x00};
}

// The MTU is the sixth byte, so anything shorter is no answer.
std::optional<int> bleMtuAnswer(std::span<const std::uint8_t> n) {
  if (n.size() <= 5 || n[0] != kTagMtu) return std::nullopt;
  return n[5];
}

}  // namespace pv::host
