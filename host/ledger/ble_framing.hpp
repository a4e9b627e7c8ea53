#pragma once
// One APDU over Ledger's BLE framing: frames of tag 0x05 and a 2-byte sequence, the message
// prefixed with its 2-byte length, sized to the negotiated MTU.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pv::host {

inline constexpr int kBleMtuFloor = 20;

// The APDU is framed exactly as given. Each frame carries MTU - 3 message bytes, at least 17.
std::vector<std::vector<std::uint8_t>> frameBleApdu(std::span<const std::uint8_t> apdu, int mtu);

// Collects an answer from notifications; anything not tagged 0x05 is skipped.
class BleAnswerAssembler {
 public:
  // True once the announced length has arrived. Throws "Malformed first BLE frame".
  bool feed(std::span<const std::uint8_t> notification);
  bool started() const { return started_; }
  std::size_t announced() const { return announced_; }
  std::size_t collected() const { return answer_.size(); }
  int frames() const { return frames_; }
  const std::vector<std::uint8_t>& answer() const { return answer_; }

 private:
  bool started_ = false;
  std::size_t announced_ = 0;
  int frames_ = 0;
  std::vector<std::uint8_t> answer_;
};

std::vector<std::uint8_t> bleMtuRequest();
// The device's MTU from an answer to the request; nullopt for any other notification.
std::optional<int> bleMtuAnswer(std::span<const std::uint8_t> notification);

}  // namespace pv::host
