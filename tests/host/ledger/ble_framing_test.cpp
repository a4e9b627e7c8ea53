/*
 * Checks how APDUs are cut into BLE frames and put together again, how the MTU answer is read, and
 * which advertisements count as a Ledger. A frame is a tag byte, a two-byte sequence number and a
 * payload; the first payload starts with the two-byte length of the whole APDU. The functions work
 * on plain byte vectors, so no device or backend is involved.
 */
#include "host/ledger/ble_framing.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "host/ledger/ble_profiles.hpp"

namespace pv::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BleFraming, FillsTheMtuAndNeverGoesBelowSeventeenBytesPerFrame) {
  const Bytes five{0xB0, 0x01, 0x00, 0x00, 0x00};
  // Tag 05, sequence 0000, length 0005, then the five APDU bytes: ten bytes in all, well within
  // 153.
  EXPECT_EQ(frameBleApdu(five, 153),
            (std::vector<Bytes>{{0x05, 0x00, 0x00, 0x00, 0x05, 0xB0, 0x01, 0x00, 0x00, 0x00}}));

  // With its length in front the message is 40 bytes. At 17 payload bytes a frame that makes 17,
  // 17 and 6, hence three frames, the last of 9 bytes with its header.
  Bytes apdu(38);
  for (std::size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<std::uint8_t>(i + 1);
  // An MTU of 20 leaves exactly 17 bytes after the three-byte header; 10 and 0 are raised to the
  // same size.
  for (int mtu : {20, 10, 0}) {
    const auto frames = frameBleApdu(apdu, mtu);
    ASSERT_EQ(frames.size(), 3u) << mtu;
    Bytes message;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i][0], 0x05);
      EXPECT_EQ(frames[i][1] << 8 | frames[i][2], static_cast<int>(i));
      EXPECT_LE(frames[i].size(), 20u);
      message.insert(message.end(), frames[i].begin() + 3, frames[i].end());
    }
    EXPECT_EQ(frames[0].size(), 20u);
    EXPECT_EQ(frames[2].size(), 3u + 40 - 34);
    Bytes expected{0x00, 38};
    expected.insert(expected.end(), apdu.begin(), apdu.end());
    EXPECT_EQ(message, expected);
  }
}

TEST(BleFraming, SendsTheApduExactlyAsGivenWithoutRebuildingLc) {
  // An APDU of four bytes has no length byte, and none is added: the announced length stays 0004.
  EXPECT_EQ(frameBleApdu(Bytes{0xB0, 0xA7, 0x00, 0x00}, 153),
            (std::vector<Bytes>{{0x05, 0x00, 0x00, 0x00, 0x04, 0xB0, 0xA7, 0x00, 0x00}}));
}

TEST(BleFraming, ReassemblySkipsForeignNotificationsAndCutsTheExcess) {
  BleAnswerAssembler a;
  EXPECT_FALSE(a.feed(Bytes{0x08, 0x00, 0x00, 0x00, 0x01, 0x99}));  // an MTU answer
  EXPECT_FALSE(a.feed(Bytes{0x05, 0x00}));                          // too short to count
  EXPECT_FALSE(a.feed(Bytes{0x02, 0x00, 0x00, 0x00, 0x04, 1, 2}));  // not the APDU tag
  EXPECT_FALSE(a.started());
  // Announces four bytes and brings one. The next frame offers five, of which three complete the
  // answer and the trailing EE EE is dropped.
  EXPECT_FALSE(a.feed(Bytes{0x05, 0x00, 0x00, 0x00, 0x04, 0xAA}));
  // Sequence numbers are not checked.
  EXPECT_TRUE(a.feed(Bytes{0x05, 0x07, 0x07, 0xBB, 0x90, 0x00, 0xEE, 0xEE}));
  EXPECT_EQ(a.answer(), (Bytes{0xAA, 0xBB, 0x90, 0x00}));
  // The three skipped notifications are not counted.
  EXPECT_EQ(a.frames(), 2);
}

TEST(BleFraming, AFirstFrameWithoutItsLengthIsMalformed) {
  // A first frame must hold both length bytes, so three or four bytes are an error, whereas a
  // two-byte notification is merely skipped.
  for (const Bytes& first : {Bytes{0x05, 0x00, 0x00}, Bytes{0x05, 0x00, 0x00, 0x00}}) {
    BleAnswerAssembler a;
    try {
      a.feed(first);
      ADD_FAILURE() << first.size();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Malformed first BLE frame");
    }
  }
}

TEST(BleFraming, MtuAnswerIsTheFirstLongEnoughFrameTaggedEight) {
  EXPECT_EQ(bleMtuRequest(), (Bytes{0x08, 0x00, 0x00, 0x00, 0x00}));
  // The MTU is the sixth byte, here 0x99 or 153; without it there is no answer.
  EXPECT_EQ(bleMtuAnswer(Bytes{0x08, 0x00, 0x00, 0x00, 0x01, 0x99}), 0x99);
  EXPECT_EQ(bleMtuAnswer(Bytes{0x08, 0x00, 0x00, 0x00, 0x01}), std::nullopt);
  EXPECT_EQ(bleMtuAnswer(Bytes{0x05, 0x00, 0x00, 0x00, 0x01, 0x99}), std::nullopt);
}

TEST(BleLedgerTest, NamesLedgersByServiceOrByName) {
  const std::string service = "13D63400-2C97-6004-0000-4C6564676572";  // any case
  // The service alone is enough, and a device without a name is then called "Ledger". Otherwise
  // the name must begin with a known word in any case: "Flexible speaker" passes, "My Nano" does
  // not. No name in the result means not a Ledger.
  struct Case {
    std::optional<BleAdvertisement> ad;
    std::optional<std::string> name;
  } cases[] = {
      {BleAdvertisement{"My Stax", {service}}, "My Stax"},
      {BleAdvertisement{std::nullopt, {"0000180f-0000-1000-8000-00805f9b34fb", service}}, "Ledger"},
      {BleAdvertisement{"NANO X 7F1C", {}}, "NANO X 7F1C"},
      {BleAdvertisement{"ledger flex", {}}, "ledger flex"},
      {BleAdvertisement{"Flexible speaker", {}}, "Flexible speaker"},
      {BleAdvertisement{"My Nano", {}}, std::nullopt},
      {BleAdvertisement{std::nullopt, {}}, std::nullopt},
      {BleAdvertisement{"Headphones", {"13d63400-2c97-8004-0000-4c6564676572"}}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ledgerNameOf(c.ad), c.name);
}

}  // namespace
}  // namespace pv::host
