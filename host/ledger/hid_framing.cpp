/*
 * Turns one APDU into fixed-size HID reports and rebuilds the answer from the reports that come
 * back. A caller's raw bytes are first taken apart and later serialised with a fresh length byte,
 * then cut into numbered chunks; reading checks each header, joins the chunks and splits off the
 * status word. Nothing is kept between calls, so a write must be followed by its read on the same
 * handle before the next write.
 */
#include "host/ledger/hid_framing.hpp"

#include <algorithm>
#include <array>

#include "base/error.hpp"

namespace pv::host {
namespace {

constexpr std::uint16_t kChannel = 0x0101;
constexpr std::uint8_t kTagApdu = 0x05;

}  // namespace

std::string hidCommError(const std::string& detail) {
  return "Ledger device: communication error `" + detail + "`";
}

ApduCommand splitApdu(const Bytes& apdu) {
  if (apdu.size() < 4) throw Error("APDU too short");
  ApduCommand c{apdu[0], apdu[1], apdu[2], apdu[3], {}};
  // Exactly five bytes leave the data empty. E0 01 00 00 09 AA keeps one data byte, so it is later
  // announced as 1, not 9.
  if (apdu.size() > 5) c.data.assign(apdu.begin() + 5, apdu.end());
  // Lc is one byte: a longer data field cannot be announced.
  if (c.data.size() > 255) throw Error("APDU too long");
  return c;
}

Bytes serializeApdu(const ApduCommand& command) {
  // The cast keeps only the low byte of the size, so data must not exceed 255 bytes; splitApdu
  // refuses more.
  Bytes out{command.cla, command.ins, command.p1, command.p2,
            static_cast<std::uint8_t>(command.data.size())};
  out.insert(out.end(), command.data.begin(), command.data.end());
  return out;
}

void writeHidApdu(HidHandle& device, const ApduCommand& command) {
  const Bytes apdu = serializeApdu(command);
  Bytes message{static_cast<std::uint8_t>(apdu.size() >> 8),
                static_cast<std::uint8_t>(apdu.size())};
  message.insert(message.end(), apdu.begin(), apdu.end());

  // Zeroed once and reused: the tail of a short last packet may keep bytes of the previous one,
  // which the device ignores past the announced length.
  std::array<std::uint8_t, kHidReportSize + 1> report{};
  std::uint16_t sequence = 0;
  // The longest command is 5 + 255 bytes, 262 with the length prefix, and takes five reports: four
  // chunks of 59 and one of 26.
  for (std::size_t offset = 0; offset < message.size(); offset += kHidChunkSize, ++sequence) {
    const std::size_t n = std::min(kHidChunkSize, message.size() - offset);
    report[0] = 0x00;  // report id
    report[1] = kChannel >> 8;
    report[2] = kChannel & 0xFF;
    report[3] = kTagApdu;
    report[4] = sequence >> 8;
    report[5] = sequence & 0xFF;
    std::copy_n(message.begin() + offset, n, report.begin() + 6);
    const int written = device.write(report);
    if (written < 0) throw Error(kHidIoError);
    if (static_cast<std::size_t>(written) < report.size())
      throw Error(hidCommError("USB write error. Could not send whole message"));
  }
}

ApduAnswer readHidAnswer(HidHandle& device, int readTimeoutMs) {
  Bytes answer;
  std::size_t expected = 0;
  std::array<std::uint8_t, kHidReportSize> report{};
  for (std::uint16_t sequence = 0;; ++sequence) {
    const int got = device.read(report, readTimeoutMs);
    if (got < 0) throw Error(kHidIoError);
    const auto n = static_cast<std::size_t>(got);
    // A read whose wait ran out gives 0 bytes and ends here too. The first report needs two bytes
    // more, for the announced length.
    if ((sequence == 0 && n < 7) || n < 5)
      throw Error(hidCommError("Read error. Incomplete header"));
    if (report[0] != (kChannel >> 8) || report[1] != (kChannel & 0xFF))
      throw Error(hidCommError("Invalid channel"));
    if (report[2] != kTagApdu) throw Error(hidCommError("Invalid tag"));
    if (report[3] != (sequence >> 8) || report[4] != (sequence & 0xFF))
      throw Error(hidCommError("Invalid sequence idx"));
    std::size_t start = 5;
    if (sequence == 0) {
      expected = (std::size_t{report[5]} << 8) | report[6];
      start = 7;
    }
    // Limited by what arrived and by what is still due, so padding is not taken as data. An
    // announced 130 bytes come as 57, 59 and 14.
    const std::size_t take = std::min(n - start, expected - answer.size());
    answer.insert(answer.end(), report.begin() + start, report.begin() + start + take);
    if (answer.size() >= expected) break;
  }
  // The status word is the last two bytes; a shorter answer would make the indexing below run off
  // its front.
  if (answer.size() < 2) throw Error(hidCommError("response was too short"));
  ApduAnswer out;
  out.statusWord = static_cast<std::uint16_t>((answer[answer.size() - 2] << 8) | answer.back());
  answer.erase(answer.end() - 2, answer.end());
  out.payload = std::move(answer);
  return out;
}

}  // namespace pv::host
