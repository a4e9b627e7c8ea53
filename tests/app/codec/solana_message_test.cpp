/*
 * Checks the version 0 Solana message code and the compact-u16 lengths it relies on. Fixture
 * instructions are compiled into a message, whose header, key order and bytes must match web3.js,
 * and the bytes are decoded back to an equal message. Hand-built messages cover address table
 * lookups and malformed input, the latter by changing a valid encoding at known offsets.
 */
#include "app/codec/solana/solana_message.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "app/codec/solana/solana_compact_u16.hpp"
#include "base/error.hpp"
#include "tests/support/test_data.hpp"
#include "tests/support/error_of.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

using pv::test::errorOf;

// Also used for the recent blockhash, which is base58 text of the same kind.
SolanaPubkey key(const json& v) {
  return SolanaPubkey::fromBase58(v.get<std::string>());
}

// Keeps the order of instructions and of their keys, because the compiled bytes depend on it.
std::vector<SolanaInstruction> instructionsOf(const json& list) {
  std::vector<SolanaInstruction> out;
  for (const auto& ix : list) {
    SolanaInstruction i{key(ix["programId"]), {}, fromHex(ix["data"].get<std::string>())};
    for (const auto& k : ix["keys"])
      i.keys.push_back({key(k["pubkey"]), k["isSigner"], k["isWritable"]});
    out.push_back(std::move(i));
  }
  return out;
}

TEST(SolanaCompactU16, EncodesAndDecodesTheShortvecVectors) {
  struct Case {
    std::size_t value;
    const char* hex;
  };
  // Each byte carries seven bits, lowest first, and its high bit says that another follows. 135 is
  // 7 + 1 * 128, giving 0x87 0x01. The values sit on both sides of each change in length.
  for (auto c : {Case{0, "00"}, Case{0x7f, "7f"}, Case{0x80, "8001"}, Case{135, "8701"},
                 Case{0x3fff, "ff7f"}, Case{0x4000, "808001"}, Case{0xffff, "ffff03"}}) {
    Bytes out;
    appendCompactU16(out, c.value);
    EXPECT_EQ(toHex(out), c.hex);
    std::size_t pos = 0;
    EXPECT_EQ(readCompactU16(out, pos), c.value);
    // The reader must move the position past exactly the bytes it used, since the next field is
    // read from there.
    EXPECT_EQ(pos, out.size());
  }
  Bytes out;
  EXPECT_THROW(appendCompactU16(out, 0x10000), Error);
}

TEST(SolanaCompactU16, RefusesPaddedOverflowingAndTruncated) {
  struct Case {
    const char* hex;
    const char* error;
  };
  // "8000" spells zero in two bytes where one is enough. "ffff04" would be 81919. In "ffff83" the
  // third byte still asks for a fourth, which is refused as too large, not as truncated.
  for (auto c : {Case{"8000", "compact-u16 is not minimally encoded"},
                 Case{"808000", "compact-u16 is not minimally encoded"},
                 Case{"ffff04", "compact-u16 value exceeds 65535"},
                 Case{"ffff83", "compact-u16 value exceeds 65535"},
                 Case{"80", "compact-u16 runs past the end of the data"}}) {
    Bytes data = fromHex(c.hex);
    std::size_t pos = 0;
    EXPECT_EQ(errorOf([&] { readCompactU16(data, pos); }), c.error) << c.hex;
  }
}

TEST(SolanaMessage, CompilesAndSerialisesLikeWeb3js) {
  std::ifstream in(std::string(pvTestDataDir()) + "/fixtures/solana/messages.json");
  const json f = json::parse(in);
  ASSERT_GE(f["messages"].size(), 3u);
  for (const auto& m : f["messages"]) {
    // Names the fixture message in any failure reported from this round of the loop.
    SCOPED_TRACE(m["name"].get<std::string>());
    auto instructions = instructionsOf(m["instructions"]);
    auto msg = compileMessageV0(key(m["payer"]), instructions, key(m["recentBlockhash"]));
    EXPECT_EQ(msg.header.numRequiredSignatures, m["header"]["numRequiredSignatures"]);
    EXPECT_EQ(msg.header.numReadonlySignedAccounts, m["header"]["numReadonlySignedAccounts"]);
    EXPECT_EQ(msg.header.numReadonlyUnsignedAccounts, m["header"]["numReadonlyUnsignedAccounts"]);
    std::vector<std::string> keys;
    for (const auto& k : msg.staticAccountKeys) keys.push_back(k.toBase58());
    EXPECT_EQ(json(keys), m["staticAccountKeys"]);
    Bytes bytes = serializeMessageV0(msg);
    EXPECT_EQ(toHex(bytes), m["messageHex"]);
    EXPECT_EQ(deserializeMessageV0(bytes), msg);
  }
}

TEST(SolanaMessage, RoundTripsAddressTableLookups) {
  SolanaMessageV0 msg;
  msg.header = {1, 0, 1};
  msg.staticAccountKeys = {SolanaPubkey{{1}}, SolanaPubkey{}};
  msg.recentBlockhash.bytes.fill(7);
  // Only two keys are static, so indexes 2 and 3 are valid only because the lookup below loads two
  // more accounts. The 200 data bytes need a two-byte length.
  msg.instructions.push_back({1, Bytes{0, 2, 3}, Bytes(200, 0x61)});
  msg.addressTableLookups.push_back({SolanaPubkey{{9}}, Bytes{4}, Bytes{0}});
  Bytes bytes = serializeMessageV0(msg);
  EXPECT_EQ(deserializeMessageV0(bytes), msg);
}

TEST(SolanaMessage, DecoderRefusesMalformedMessages) {
  // Payer A, System program, one transfer-shaped instruction; edited byte by byte below.
  SolanaMessageV0 base;
  // One writable signer, the payer, and one read-only account that does not sign.
  base.header = {1, 0, 1};
  base.staticAccountKeys = {SolanaPubkey{{1}}, SolanaPubkey{}};
  base.instructions.push_back({1, Bytes{0}, Bytes{2, 0, 0, 0}});
  const Bytes good = serializeMessageV0(base);
  // Adds up version, header, key count, two keys, blockhash and instruction count: 102. From there
  // follow the program index, account count, account index at +2, data length at +3 and four data
  // bytes; the last byte of the message is the lookup count.
  const std::size_t ixAt = 1 + 3 + 1 + 64 + 32 + 1;  // first instruction's program index
  struct Case {
    std::function<void(Bytes&)> edit;
    const char* error;
  };
  // Clearing the top bit of byte 0 makes the message legacy, and 0x81 means version 1. Cutting at
  // 50 falls inside the keys, which occupy bytes 5 to 68. Setting b[3] to 2 counts 1 + 2 accounts
  // where two are listed, and b[2] = 1 makes the only signer read-only. A data length of 9 exceeds
  // the five bytes left.
  const Case cases[] = {
      {[](Bytes& b) { b[0] = 0x01; }, "Solana message is a legacy message, not version 0"},
      {[](Bytes& b) { b[0] = 0x81; }, "Solana message has unsupported version 1"},
      {[](Bytes& b) { b.pop_back(); }, "compact-u16 runs past the end of the data"},
      {[](Bytes& b) { b.resize(50); }, "Solana message is truncated in its account keys"},
      {[](Bytes& b) { b.push_back(0); }, "Solana message has trailing bytes"},
      {[](Bytes& b) { b[3] = 2; }, "Solana message header counts more accounts than it lists"},
      {[](Bytes& b) { b[2] = 1; }, "Solana message has no writable fee payer"},
      {[](Bytes& b) { b[ixAt] = 0; }, "Solana instruction 0 has an invalid program index"},
      {[](Bytes& b) { b[ixAt] = 2; }, "Solana instruction 0 has an invalid program index"},
      {[](Bytes& b) { b[ixAt + 2] = 5; },
       "Solana instruction 0 references account 5, which does not exist"},
      {[](Bytes& b) { b[ixAt + 3] = 9; }, "Solana message is truncated in its instructions"},
      {[](Bytes& b) {
         // Announces one lookup, then appends its 32-byte table key and two zero counts, so the
         // entry is complete but names no account.
         b.back() = 1;
         b.insert(b.end(), 32, 0);
         b.push_back(0);
         b.push_back(0);
       },
       "Solana message has an address table lookup that loads nothing"},
  };
  // The unedited bytes must decode, otherwise the errors below could not be put down to the edits.
  EXPECT_NO_THROW(deserializeMessageV0(good));
  for (const auto& c : cases) {
    Bytes b = good;
    c.edit(b);
    EXPECT_EQ(errorOf([&] { deserializeMessageV0(b); }), c.error);
  }
}

}  // namespace
}  // namespace pv::codec
