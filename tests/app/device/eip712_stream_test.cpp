/*
 * Pins down the APDU stream that carries EIP-712 typed data to the device, byte by byte. One
 * fixture message is turned into struct definitions (INS 1A) and struct values (INS 1C), and both
 * lists are compared with a recorded stream. The tests after it take the encoders apart: the type
 * descriptor of a field, the bytes of a single value, the splitting of long values into chunks,
 * and the walk through arrays and nested structs. They are pure functions of their input, so no
 * device or transport takes part.
 */
#include "app/device/eip712_stream.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "base/error.hpp"
#include "tests/support/safe_tx_recording.hpp"

namespace pv::device {
namespace {

using nlohmann::json;

// Numbers come both as decimal strings ("1000") and as JSON integers (5), and the call data is
// empty, so the recorded stream also covers those input forms.
json safeTx() {
  return json::parse(R"({
    "domain": {"chainId": 11155111, "verifyingContract": "0x1111111111111111111111111111111111111111"},
    "types": {
      "EIP712Domain": [{"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "SafeTx": [
        {"name": "to", "type": "address"}, {"name": "value", "type": "uint256"},
        {"name": "data", "type": "bytes"}, {"name": "operation", "type": "uint8"},
        {"name": "safeTxGas", "type": "uint256"}, {"name": "baseGas", "type": "uint256"},
        {"name": "gasPrice", "type": "uint256"}, {"name": "gasToken", "type": "address"},
        {"name": "refundReceiver", "type": "address"}, {"name": "nonce", "type": "uint256"}]
    },
    "primaryType": "SafeTx",
    "message": {"to": "0x2222222222222222222222222222222222222222", "value": "1000", "data": "0x",
      "operation": 0, "safeTxGas": 0, "baseGas": 0, "gasPrice": "0",
      "gasToken": "0x0000000000000000000000000000000000000000",
      "refundReceiver": "0x0000000000000000000000000000000000000000", "nonce": 5}
  })");
}

// Rebuilds the wire form of each APDU as header, length byte, data. The length is cast to one
// byte, which holds as long as no APDU carries more than 255 data bytes.
std::vector<std::string> hexOf(const std::vector<Apdu>& apdus) {
  std::vector<std::string> out;
  for (const auto& a : apdus) {
    codec::Bytes b{a.cla, a.ins, a.p1, a.p2, static_cast<std::uint8_t>(a.data.size())};
    b.insert(b.end(), a.data.begin(), a.data.end());
    out.push_back(codec::toHex(b));
  }
  return out;
}

// The stream Ledger's own client sends for this SafeTx (recorded against a recording transport).
TEST(Eip712Stream, SafeTxMatchesTheRecordedStream) {
  const std::vector<std::string> recorded(std::begin(pv::test::kRecordedSafeTxApdus),
                                          std::end(pv::test::kRecordedSafeTxApdus));
  // The recording is one flat list with the definitions first. The split lets a mismatch show up
  // in the half that caused it.
  const auto split = recorded.begin() + pv::test::kRecordedSafeTxDefinitions;
  const std::vector<std::string> definitions(recorded.begin(), split);
  const std::vector<std::string> implementation(split, recorded.end());
  EXPECT_EQ(hexOf(eip712StructDefinitions(safeTx())), definitions);
  EXPECT_EQ(hexOf(eip712StructImplementation(safeTx())), implementation);
}

// The first byte joins a type number with flags: 0x40 says a size byte follows, 0x80 says array
// levels follow. So uint256 is 42 20 (32 bytes), while address is a bare 03. Person[] is 80, the
// name with its length 06, then 01 level of kind 00 (dynamic). uint16[2][] is c2 02, then 02
// levels: 01 02 (fixed, two items) and 00.
TEST(Eip712Stream, FieldDescriptors) {
  struct Case {
    const char* type;
    const char* expected;  // descriptor without the field name "f"
  } cases[] = {
      {"uint256", "4220"},
      {"uint8", "4201"},
      {"int64", "4108"},
      {"address", "03"},
      {"bool", "04"},
      {"string", "05"},
      {"bytes", "07"},
      {"bytes32", "4620"},
      {"Person[]", "8006506572736f6e0100"},
      {"uint16[2][]",
       "c202020102"
       "00"},
  };
  // The appended 01 66 is the field name, its length followed by the letter f, which closes each
  // descriptor.
  for (const auto& c : cases)
    EXPECT_EQ(codec::toHex(eip712FieldDescriptor(c.type, "f")), std::string(c.expected) + "0166")
        << c.type;
}

// Decimal input shrinks to the fewest whole bytes, with zero still taking one byte, so 1000 gives
// 03e8. Negative numbers fill the full width of their type in two's complement: -2 as int256 is 31
// bytes of ff and then fe. Hex with an odd digit count gains a leading zero, and bytes4 keeps the
// first four of five bytes.
TEST(Eip712Stream, AtomicValues) {
  struct Case {
    const char* type;
    json value;
    std::string expected;
  } cases[] = {
      {"uint256", 0, "00"},
      {"uint256", "1000", "03e8"},
      {"uint256", "0x0003e8", "0003e8"},  // hex is taken as given
      {"uint256", "0xabc", "0abc"},
      {"int8", -1, "ff"},
      {"int256", "-2", std::string(62, 'f') + "fe"},
      {"bool", true, "01"},
      {"string", "hé", "68c3a9"},
      {"bytes4", "0x0102030405", "01020304"},
      {"bytes", "0x", ""},
      {"address", "0x00000000000000000000000000000000000000AA",
       "00000000000000000000000000000000000000aa"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codec::toHex(eip712AtomicValue(c.type, c.value)), c.expected)
        << c.type << " " << c.value;
  // A bool has to be a JSON boolean; its text form throws instead of being read as true.
  EXPECT_THROW(eip712AtomicValue("bool", "true"), Error);
}

TEST(Eip712Stream, ValueChunksAt255Bytes) {
  // 253 bytes + the 2-byte length: exactly one APDU, P1 00.
  auto one = eip712ValueApdus(codec::Bytes(253, 0xAB));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].p1, 0x00);
  EXPECT_EQ(one[0].data.size(), 255u);
  // The length prefix is big-endian and counts the value alone: 253 is 00 fd.
  EXPECT_EQ(one[0].data[0], 0x00);
  EXPECT_EQ(one[0].data[1], 253);

  // 254 bytes: 255 with P1 01, then the last byte with P1 00.
  auto two = eip712ValueApdus(codec::Bytes(254, 0xAB));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].p1, 0x01);
  EXPECT_EQ(two[0].data.size(), 255u);
  EXPECT_EQ(two[1].p1, 0x00);
  EXPECT_EQ(two[1].data, codec::Bytes{0xAB});
  // P2 marks the APDU as a field value, so it stays the same on the first and the last chunk.
  for (const auto& a : two) EXPECT_EQ(a.p2, 0xFF);
}

// The nested Person structs announce no name of their own; just the domain and the root do. An
// array sends its item count under P2 0f before its items, so an empty one is a single count of 00
// with nothing after it.
TEST(Eip712Stream, ArraysAndNestedStructsAreWalkedDepthFirst) {
  json typed = json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}],
      "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person[]"}],
      "Person": [{"name": "name", "type": "string"}, {"name": "tags", "type": "uint8[]"}]
    },
    "primaryType": "Mail",
    "domain": {"name": "D"},
    "message": {"from": {"name": "A", "tags": [1]}, "to": [{"name": "B", "tags": []}, {"name": "C", "tags": [2, 3]}]}
  })");
  const std::vector<std::string> expected = {"e01c00000c454950373132446f6d61696e",
                                             "e01c00ff03000144",    // domain name "D"
                                             "e01c0000044d61696c",  // root Mail
                                             "e01c00ff03000141",
                                             "e01c000f0101",
                                             "e01c00ff03000101",  // from: "A", [1]
                                             "e01c000f0102",      // to: 2 persons
                                             "e01c00ff03000142",
                                             "e01c000f0100",  // "B", []
                                             "e01c00ff03000143",
                                             "e01c000f0102",
                                             "e01c00ff03000102",
                                             "e01c00ff03000103"};
  EXPECT_EQ(hexOf(eip712StructImplementation(typed)), expected);
  // Definitions come in name order: EIP712Domain, Mail, Person.
  auto defs = hexOf(eip712StructDefinitions(typed));
  // Three struct names plus five fields (one, two and two) make eight. Mail follows the domain's
  // two entries at index 2, and Person follows Mail's three at index 5.
  ASSERT_EQ(defs.size(), 8u);
  EXPECT_EQ(defs[2], "e01a0000044d61696c");
  EXPECT_EQ(defs[5], "e01a000006506572736f6e");
}

}  // namespace
}  // namespace pv::device
