/*
 * Checks the Ledger HID framing in both directions against a scripted handle, with no device
 * attached. An APDU passes through splitApdu and writeHidApdu into 65-byte reports, which
 * ScriptedHandle keeps for comparison; answers go the other way, from queued 64-byte reports
 * through readHidAnswer to a payload and a status word. Error cases script bad reports or write
 * results and compare the exception text.
 */
#include "host/ledger/hid_framing.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/error.hpp"
#include "host/ledger/apdu_hex.hpp"

namespace pv::host {
namespace {

// Records output reports; plays back scripted input reports (nullopt = a failed read).
class ScriptedHandle : public HidHandle {
 public:
  std::vector<Bytes> written;
  std::deque<std::optional<Bytes>> reads;
  int writeResult = -2;  // -2: the whole report

  void setBlocking(bool) override {}
  int write(std::span<const std::uint8_t> report) override {
    // Copies the bytes, because writeHidApdu refills one buffer for the next report; kept spans
    // would show the last contents.
    written.emplace_back(report.begin(), report.end());
    return writeResult == -2 ? static_cast<int>(report.size()) : writeResult;
  }
  int read(std::span<std::uint8_t> buffer, int) override {
    // An exhausted script reads as 0 bytes, which stands for a timeout, while a nullopt entry
    // reads as -1, a library failure.
    if (reads.empty()) return 0;
    auto next = std::move(reads.front());
    reads.pop_front();
    if (!next) return -1;
    std::copy(next->begin(), next->end(), buffer.begin());
    return static_cast<int>(next->size());
  }
};

Bytes report(std::initializer_list<std::uint8_t> head, std::size_t size = 64) {
  Bytes r(head);
  r.resize(size, 0);
  return r;
}

std::string failure(ScriptedHandle& h) {
  try {
    readHidAnswer(h, 1000);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(HidFraming, CutsTheLengthPrefixedApduIntoSequencedReports) {
  // A report has room for 65 - 6 = 59 message bytes, and the message is 2 length bytes, a 5-byte
  // APDU header and the data. So 52 data bytes fill one report exactly (2 + 5 + 52 = 59), 53 spill
  // into a second, and 112 make 119, one more than two reports hold.
  struct Case {
    std::size_t dataLength;
    std::size_t reports;
  } cases[] = {{0, 1}, {52, 1}, {53, 2}, {111, 2}, {112, 3}, {255, 5}};
  for (const auto& c : cases) {
    ApduCommand command{0xE0, 0x04, 0x00, 0x00, Bytes(c.dataLength, 0xAB)};
    ScriptedHandle h;
    writeHidApdu(h, command);
    ASSERT_EQ(h.written.size(), c.reports) << c.dataLength;
    for (std::size_t i = 0; i < h.written.size(); ++i) {
      const auto& r = h.written[i];
      ASSERT_EQ(r.size(), 65u);
      EXPECT_EQ(Bytes(r.begin(), r.begin() + 6),
                (Bytes{0x00, 0x01, 0x01, 0x05, 0x00, static_cast<std::uint8_t>(i)}));
    }
    const auto& first = h.written[0];
    // The big-endian length leaves out its own two bytes: 52 data bytes give 57, stored as 0x00
    // 0x39.
    EXPECT_EQ(first[6] << 8 | first[7], static_cast<int>(c.dataLength + 5));
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 13),
              (Bytes{0xE0, 0x04, 0x00, 0x00, static_cast<std::uint8_t>(c.dataLength)}));
  }
}

TEST(HidFraming, ReusesOneBufferSoAShortLastReportKeepsTheOldTail) {
  ApduCommand command{0xE0, 0x04, 0x00, 0x00, Bytes(53, 0x11)};
  // A distinct last byte: the message is 2 + 5 + 53 = 60 bytes, so this one alone lands in the
  // second report, at index 6 behind the header.
  command.data.back() = 0x22;
  ScriptedHandle h;
  writeHidApdu(h, command);
  ASSERT_EQ(h.written.size(), 2u);
  // The second report carries one message byte; the rest is what the first report left.
  EXPECT_EQ(h.written[1][6], 0x22);
  EXPECT_EQ(Bytes(h.written[1].begin() + 7, h.written[1].end()),
            Bytes(h.written[0].begin() + 7, h.written[0].end()));
}

TEST(HidFraming, ApduSplitDropsTheCallersLcAndRebuildsIt) {
  // Four bytes are a complete header and get an Lc of 0; in the next case the fifth byte, 0x99, is
  // discarded and replaced by 2, the real count of data bytes.
  EXPECT_EQ(serializeApdu(splitApdu(decodeApduHex("b0a70000"))), (Bytes{0xB0, 0xA7, 0, 0, 0}));
  EXPECT_EQ(serializeApdu(splitApdu(decodeApduHex("E00200FF99AABB"))),
            (Bytes{0xE0, 0x02, 0x00, 0xFF, 0x02, 0xAA, 0xBB}));
  EXPECT_THROW(splitApdu(decodeApduHex("b0a700")), Error);
  try {
    splitApdu({1, 2, 3});
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "APDU too short");
  }
}

TEST(HidFraming, HexDecoderNamesWhatIsWrong) {
  // Length is checked before characters, so the five characters of "00 11" are reported as odd and
  // the space is not named. Positions count from 0, and a 0x prefix gets no special treatment.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character g at position 1"},
      {"0x00", "Invalid character x at position 1"},
      {"00 11", "Odd number of digits"},
      {"aa-b", "Invalid character - at position 2"},
  };
  for (const auto& [input, message] : cases) {
    try {
      decodeApduHex(input);
      ADD_FAILURE() << input;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message) << input;
    }
  }
  EXPECT_EQ(encodeHexLower(decodeApduHex("DEADbeef")), "deadbeef");
}

TEST(HidFraming, ReassemblesAnAnswerAcrossReports) {
  ScriptedHandle h;
  Bytes answer(70);
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i);
  answer[68] = 0x90;
  answer[69] = 0x00;
  auto r0 = report({0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 70});
  // 64 - 7 = 57 bytes fit behind the first header with its length. The second header is two bytes
  // shorter, and the 13 bytes left over are followed by padding that must not reach the payload.
  std::copy_n(answer.begin(), 57, r0.begin() + 7);
  auto r1 = report({0x01, 0x01, 0x05, 0x00, 0x01});
  std::copy(answer.begin() + 57, answer.end(), r1.begin() + 5);
  h.reads = {r0, r1};
  const auto a = readHidAnswer(h, 1000);
  EXPECT_EQ(a.statusWord, 0x9000);
  EXPECT_EQ(a.payload, Bytes(answer.begin(), answer.end() - 2));
}

TEST(HidFraming, AnswerChecksGiveTheTransportTexts) {
  const auto comm = [](const char* detail) {
    return std::string("Ledger device: communication error `") + detail + "`";
  };
  // The declared length of 80 exceeds the 57 bytes of a first report, which forces the second read
  // that then comes up short. Two bytes, the status word alone, are the least an answer may hold.
  struct Case {
    const char* name;
    std::vector<std::optional<Bytes>> reads;
    std::string error;
  } cases[] = {
      {"status word only", {report({0x01, 0x01, 0x05, 0, 0, 0, 2, 0x90, 0x00})}, "no error"},
      {"empty answer", {report({0x01, 0x01, 0x05, 0, 0, 0, 0})}, comm("response was too short")},
      {"one byte", {report({0x01, 0x01, 0x05, 0, 0, 0, 1, 0x90})}, comm("response was too short")},
      {"short first header",
       {report({0x01, 0x01, 0x05, 0, 0, 0}, 6)},
       comm("Read error. Incomplete header")},
      {"short later header",
       {report({0x01, 0x01, 0x05, 0, 0, 0, 80}), report({0x01, 0x01, 0x05, 0}, 4)},
       comm("Read error. Incomplete header")},
      {"timed-out read", {}, comm("Read error. Incomplete header")},
      {"channel", {report({0x01, 0x02, 0x05, 0, 0, 0, 2, 0x90, 0x00})}, comm("Invalid channel")},
      {"tag", {report({0x01, 0x01, 0x02, 0, 0, 0, 2, 0x90, 0x00})}, comm("Invalid tag")},
      {"sequence",
       {report({0x01, 0x01, 0x05, 0, 1, 0, 2, 0x90, 0x00})},
       comm("Invalid sequence idx")},
      {"library failure", {std::nullopt}, "Ledger device: Io error"},
  };
  for (auto& c : cases) {
    ScriptedHandle h;
    h.reads.assign(c.reads.begin(), c.reads.end());
    EXPECT_EQ(failure(h), c.error) << c.name;
  }
}

TEST(HidFraming, ShortOrFailedWritesAreTransportErrors) {
  ApduCommand command{0xB0, 0x01, 0, 0, {}};
  ScriptedHandle shortWrite;
  shortWrite.writeResult = 64;
  ScriptedHandle failed;
  failed.writeResult = -1;
  try {
    writeHidApdu(shortWrite, command);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(
        e.what(),
        "Ledger device: communication error `USB write error. Could not send whole message`");
  }
  try {
    writeHidApdu(failed, command);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Ledger device: Io error");
  }
}

}  // namespace
}  // namespace pv::host
