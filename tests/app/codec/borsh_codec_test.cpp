/*
 * Pins the Borsh writer and reader to exact bytes. Literal hex fixes the layout of each primitive,
 * and instruction data recorded from the Squads SDK then confirms that those primitives compose
 * into real arguments. The format carries no field names or types, so reads must follow the order
 * of the writes exactly, and expectEnd closes a read by proving nothing is left over. The last
 * test fixes the error text, including the offset at which a bad field begins.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/codec/solana/borsh.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/solana/solana_anchor.hpp"
#include "app/codec/solana/solana_pubkey.hpp"
#include "base/error.hpp"
#include "tests/app/codec/codec_fixture.hpp"
#include "tests/support/error_of.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

json fixture(const std::string& name) {
  return testing::codecFixture("solana/" + name);
}

using pv::test::errorOf;

// Scans the fixture's key list for the seed and returns the raw 32 bytes. The file is parsed once
// and kept for later calls; an unknown seed throws instead of yielding a zero key.
BorshPubkey keyOfSeed(int seedByte) {
  static const json keys = fixture("keys.json");
  for (const auto& k : keys["pubkeys"])
    if (k["seedByte"] == seedByte)
      return SolanaPubkey::fromBase58(k["base58"].get<std::string>()).bytes;
  throw Error("no key for seed");
}

// Indexes the recorded instruction data, as hex, by case name. If a name occurred twice the later
// entry would win.
std::map<std::string, std::string> sdkInstructionData() {
  std::map<std::string, std::string> out;
  const json squads = fixture("squads.json");
  for (const auto& b : squads["borsh"]) out[b["name"]] = b["data"];
  return out;
}

TEST(Borsh, WritesEveryTypeLittleEndianAndReadsItBack) {
  // The low half is 5 and the high half is 1, so swapping the two 64-bit halves would change the
  // bytes.
  BorshU128 big = (BorshU128{1} << 64) + 5;
  BorshPubkey key{};
  key[31] = 9;
  BorshWriter w;
  w.u8(0xab).u16(0x1234).u32(0xdeadbeef).u64(0x0102030405060708ull).i64(-2).u128(big);
  // fixed and pubkey write raw bytes, while bytes and string put a u32 length first. That length
  // counts bytes, not characters: "ok 好" is 4 characters but 6 UTF-8 bytes, hence 06000000.
  w.boolean(true).fixed(Bytes{1, 2, 3}).pubkey(key).bytes(Bytes{0xff}).string("ok 好");
  // vecLength writes only the count and the caller must write that many elements. Likewise some()
  // writes just the tag 01, and the value has to follow.
  w.vecLength(2).u8(7).u8(8).none().some().u16(3);
  EXPECT_EQ(toHex(w.data()),
            "ab"
            "3412"
            "efbeadde"
            "0807060504030201"
            "feffffffffffffff"
            "05000000000000000100000000000000"
            "01"
            "010203" +
                toHex(key) +
                "01000000ff"
                "060000006f6b20e5a5bd"
                "020000000708"
                "00"
                "010300");

  BorshReader r(w.data());
  EXPECT_EQ(r.u8(), 0xab);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0xdeadbeefu);
  EXPECT_EQ(r.u64(), 0x0102030405060708ull);
  EXPECT_EQ(r.i64(), -2);
  EXPECT_TRUE(r.u128() == big);
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(toHex(r.fixed(3)), "010203");
  EXPECT_EQ(r.pubkey(), key);
  EXPECT_EQ(r.bytes(), Bytes{0xff});
  EXPECT_EQ(r.string(), "ok 好");
  // The argument is the smallest size of one element in bytes, which lets the reader refuse an
  // impossible count before looping over it.
  EXPECT_EQ(r.vecLength(1), 2u);
  // C++ leaves the order of these two reads open; the sum 7 + 8 is the same either way.
  EXPECT_EQ(r.u8() + r.u8(), 15);
  EXPECT_FALSE(r.option());
  EXPECT_TRUE(r.option());
  EXPECT_EQ(r.u16(), 3);
  r.expectEnd();
}

// The Squads SDK's own serialisation of instruction arguments, rebuilt field by field.
TEST(Borsh, ReproducesTheSquadsSdkInstructionData) {
  auto sdk = sdkInstructionData();
  auto a = keyOfSeed(2), b = keyOfSeed(3), c = keyOfSeed(4), recipient = keyOfSeed(5);
  BorshPubkey vault0 =
      SolanaPubkey::fromBase58("817TPJUpbXvfSG3VsAc855UuZK8uaQaZjUSkDeMWmY74").bytes;

  // Builds the arguments in wire order: optional authority, threshold, members, time lock,
  // optional rent collector, optional memo. With full false, each optional field still takes one
  // byte, the 00 tag.
  auto createV2 = [&](bool full) {
    BorshWriter w;
    w.fixed(anchorInstructionDiscriminator("multisig_create_v2"));
    full ? w.some().pubkey(c) : w.none();
    // Threshold 2, then three members, each a 32-byte key followed by a one-byte permission mask.
    w.u16(2).vecLength(3).pubkey(a).u8(7).pubkey(b).u8(7).pubkey(c).u8(2);
    w.u32(full ? 3600 : 0);
    full ? w.some().pubkey(vault0) : w.none();
    full ? w.some().string("hi") : w.none();
    return toHex(w.data());
  };
  EXPECT_EQ(createV2(false), sdk["multisig_create_v2 minimal"]);
  EXPECT_EQ(createV2(true),
            sdk["multisig_create_v2 with time lock, rent collector, memo and authority"]);

  BorshWriter propose;
  propose.fixed(anchorInstructionDiscriminator("proposal_create"))
      .u64(9007199254740991ull)
      .boolean(true);
  EXPECT_EQ(toHex(propose.data()), sdk["proposal_create draft at index 2^53-1"]);

  BorshWriter approve;
  approve.fixed(anchorInstructionDiscriminator("proposal_approve")).some().string("ok 好");
  EXPECT_EQ(toHex(approve.data()), sdk["proposal_approve with memo"]);

  // ConfigAction variants: 0 AddMember, 1 RemoveMember, 2 ChangeThreshold, 3 SetTimeLock,
  // 6 SetRentCollector.
  BorshWriter config;
  config.fixed(anchorInstructionDiscriminator("config_transaction_create")).vecLength(5);
  // Each action is a variant byte plus its own fields: add recipient with mask 2, remove c,
  // threshold 3, time lock 60, and a rent collector set to none. The count of 5 above must match
  // these.
  config.u8(0).pubkey(recipient).u8(2).u8(1).pubkey(c).u8(2).u16(3).u8(3).u32(60).u8(6).none();
  // This none is the memo that follows the vector, not part of the last action.
  config.none();
  EXPECT_EQ(toHex(config.data()), sdk["config_transaction_create with every membership action"]);
}

TEST(Borsh, ReadsTheSquadsSdkArgumentsBack) {
  auto data =
      fromHex(sdkInstructionData()
                  ["multisig_create_v2 with time lock, rent collector, memo and authority"]);
  BorshReader r(data);
  EXPECT_EQ(toHex(r.fixed(8)), "32ddc75d28f58be9");
  ASSERT_TRUE(r.option());
  EXPECT_EQ(r.pubkey(), keyOfSeed(4));
  EXPECT_EQ(r.u16(), 2);
  std::vector<std::uint8_t> masks;
  // 33 is a 32-byte key plus its mask byte. The comma operator guarantees that the key is consumed
  // before the mask is read.
  for (auto n = r.vecLength(33); n > 0; --n) r.pubkey(), masks.push_back(r.u8());
  EXPECT_EQ(masks, (std::vector<std::uint8_t>{7, 7, 2}));
  EXPECT_EQ(r.u32(), 3600u);
  ASSERT_TRUE(r.option());
  r.pubkey();
  ASSERT_TRUE(r.option());
  EXPECT_EQ(r.string(), "hi");
  r.expectEnd();
}

TEST(Borsh, RefusesOutOfRangeLengthsTagsAndTruncation) {
  struct Case {
    const char* hex;
    std::function<void(BorshReader&)> read;
    const char* error;
  };
  // Offsets in the messages point at the start of the field, before its length prefix. In the
  // second case, 3 elements of at least 2 bytes need 6 bytes and only 4 remain, so the count
  // itself is refused.
  const Case cases[] = {
      {"ffffffff00", [](BorshReader& r) { r.bytes(); },
       "Borsh length 4294967295 at offset 0 exceeds the 1 bytes left"},
      {"0300000001020304", [](BorshReader& r) { r.vecLength(2); },
       "Borsh length 3 at offset 0 exceeds the 4 bytes left"},
      {"05000000616263", [](BorshReader& r) { r.string(); },
       "Borsh length 5 at offset 0 exceeds the 3 bytes left"},
      {"02000000c328", [](BorshReader& r) { r.string(); }, "Borsh string at offset 0 is not UTF-8"},
      {"02", [](BorshReader& r) { r.boolean(); }, "Borsh bool at offset 0 is 2, not 0 or 1"},
      {"0002", [](BorshReader& r) { r.u8(), r.option(); },
       "Borsh option tag at offset 1 is 2, not 0 or 1"},
      {"01020304050607", [](BorshReader& r) { r.u64(); },
       "Borsh u64 at offset 0 needs 8 bytes, 7 left"},
      {"0102", [](BorshReader& r) { r.u8(), r.pubkey(); },
       "Borsh public key at offset 1 needs 32 bytes, 1 left"},
      {"0100", [](BorshReader& r) { r.u8(), r.expectEnd(); },
       "Borsh data has 1 unexpected trailing bytes"},
  };
  for (const auto& c : cases) {
    Bytes data = fromHex(c.hex);
    BorshReader r(data);
    EXPECT_EQ(errorOf([&] { c.read(r); }), c.error) << c.hex;
  }
}

}  // namespace
}  // namespace pv::codec
