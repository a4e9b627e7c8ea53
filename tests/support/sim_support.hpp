/*
 * Builds command APDUs as byte strings, passes them to a simulated device and splits each reply
 * into data and status word, with no transport or host in between.
 */
#pragma once
// Talking to a simulated device directly, one APDU at a time.

#include <string>

#include "app/codec/hex.hpp"
#include "tools/ledger-sim/hd_keys.hpp"
#include "tools/ledger-sim/sim_device.hpp"

namespace pv::test {

using codec::Bytes;

// One count byte, then each path element as four bytes, highest first: 0x8000002C becomes 80 00 00
// 2C, and two elements take nine bytes in all.
inline Bytes pathBytes(const std::string& text) {
  const auto path = sim::parsePath(text);
  Bytes out{static_cast<std::uint8_t>(path.size())};
  for (auto i : path)
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(i >> shift));
  return out;
}

// The length is a single byte, so `data` can hold at most 255 bytes. Empty data still writes a
// zero length.
inline Bytes apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                  const Bytes& data = {}) {
  Bytes a{cla, ins, p1, p2, static_cast<std::uint8_t>(data.size())};
  a.insert(a.end(), data.begin(), data.end());
  return a;
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Answer {
  Bytes data;
  std::uint16_t sw = 0;
};

// The reply must have at least two bytes, since the last two form the status word: 01 02 90 00
// gives data 01 02 and sw 0x9000.
inline Answer send(sim::SimDevice& device, const Bytes& command) {
  const auto reply = device.exchange(command);
  Answer a;
  a.data.assign(reply.answer.begin(), reply.answer.end() - 2);
  a.sw =
      static_cast<std::uint16_t>(reply.answer[reply.answer.size() - 2] << 8 | reply.answer.back());
  return a;
}

inline Bytes openAppApdu(const std::string& name) {
  return apdu(0xE0, 0xD8, 0, 0, Bytes(name.begin(), name.end()));
}

inline bool screenHas(const sim::SimDevice& device, const std::string& label,
                      const std::string& value) {
  for (const auto& e : device.screen())
    if (e.label == label && e.value == value) return true;
  return false;
}

}  // namespace pv::test
