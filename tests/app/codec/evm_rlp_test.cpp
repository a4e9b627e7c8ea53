/*
 * Checks RLP encoding and decoding in both directions. Items are built by small helpers or from
 * fixture JSON, encoded and compared with known bytes, and those bytes are decoded and compared
 * with the item. The decoder must also refuse non-canonical input, so that one item has one
 * encoding, and must stop at a nesting limit.
 */
#include <gtest/gtest.h>

#include "app/codec/evm/rlp.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using testing::hex0x;

RlpItem str(std::string_view s) {
  return RlpItem::string(Bytes(s.begin(), s.end()));
}
RlpItem list(std::vector<RlpItem> items) {
  return RlpItem::list(std::move(items));
}

// Converts recursively: a JSON string is hex for a byte string, and anything else is walked as an
// array and becomes a list, so [] gives the empty list.
RlpItem fromFixture(const nlohmann::json& j) {
  if (j.is_string()) return RlpItem::string(fromHex(j.get<std::string>()));
  std::vector<RlpItem> items;
  for (const auto& child : j) items.push_back(fromFixture(child));
  return RlpItem::list(std::move(items));
}

TEST(Rlp, WikiExamples) {
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
  // A short string has the prefix 0x80 plus its length and a short list 0xc0 plus its payload
  // length, so "dog" starts with 0x83. Scalar 0 is the empty string (0x80), while the one-byte
  // string 0x00 encodes as itself. The lorem text has 56 bytes, one more than the short form can
  // hold, so its length 0x38 follows 0xb8.
  const std::pair<RlpItem, std::string> cases[] = {
      {str("dog"), "0x83646f67"},
      {list({str("cat"), str("dog")}), "0xc88363617483646f67"},
      {str(""), "0x80"},
      {list({}), "0xc0"},
      {RlpItem::scalar(0), "0x80"},
      {RlpItem::string({0x00}), "0x00"},
      {RlpItem::scalar(15), "0x0f"},
      {RlpItem::scalar(1024), "0x820400"},
      // The set-theoretic representation of three: [ [], [[]], [ [], [[]] ] ].
      {list({list({}), list({list({})}), list({list({}), list({list({})})})}),
       "0xc7c0c1c0c3c0c1c0"},
      {str(lorem), "0xb838" + toHex(Bytes(lorem.begin(), lorem.end()))},
  };
  for (const auto& [item, encoded] : cases) {
    EXPECT_EQ(hex0x(rlpEncode(item)), encoded);
    EXPECT_EQ(rlpDecode(fromHex(encoded)), item) << encoded;
  }
}

TEST(Rlp, MatchesEthersBothWays) {
  for (const auto& c : testing::evmFixtureCases("rlp.json")) {
    RlpItem item = fromFixture(c["decoded"]);
    EXPECT_EQ(hex0x(rlpEncode(item)), c["encoded"]);
    EXPECT_EQ(rlpDecode(fromHex(c["encoded"].get<std::string>())), item);
  }
}

TEST(Rlp, RefusesMalformedInput) {
  // In 0xbf0100000000000000 eight length bytes announce 2^56 bytes, so the bounds check has to
  // cope with huge lengths. 0xb900380000 writes length 56 in two bytes where one is enough.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid RLP: truncated input"},
      {"0x83646f", "invalid RLP: truncated payload"},
      {"0xc88363617483646f", "invalid RLP: truncated payload"},
      {"0xb8", "invalid RLP: truncated length"},
      {"0x8100", "invalid RLP: single byte below 0x80 must not have a prefix"},
      {"0x817f", "invalid RLP: single byte below 0x80 must not have a prefix"},
      {"0xb80100", "invalid RLP: long form for a short payload"},
      {"0xf80100", "invalid RLP: long form for a short payload"},
      {"0xf800", "invalid RLP: length with leading zero"},
      {"0xb900380000", "invalid RLP: length with leading zero"},
      {"0xbf0100000000000000", "invalid RLP: truncated payload"},
      {"0x83646f6700", "invalid RLP: trailing bytes after the item"},
      {"0xc0c0", "invalid RLP: trailing bytes after the item"},
      {"0xc2c1", "invalid RLP: truncated payload"},
      // The inner item may not borrow bytes that lie past the end of its list.
      {"0xc1c100", "invalid RLP: truncated payload"},
  };
  for (const auto& [hex, message] : cases) {
    try {
      rlpDecode(fromHex(hex));
      // Reached only if decoding did not throw; without it, accepted input would pass unnoticed.
      ADD_FAILURE() << hex << " was accepted";
    } catch (const pv::Error& e) {
      EXPECT_EQ(e.what(), message) << hex;
    }
  }
}

TEST(Rlp, RefusesNestingBeyondTheLimit) {
  // Starts from the empty list, which is depth 1, and wraps it depth - 1 times, decoding the
  // previous result at every step.
  auto nest = [](int depth) {
    Bytes out{0xc0};
    for (int i = 1; i < depth; ++i) out = rlpEncode(RlpItem::list({rlpDecode(out)}));
    return out;
  };
  EXPECT_NO_THROW(rlpDecode(nest(64)));
  // Building this input already decodes a list of depth 65, so the error may come from there or
  // from the outer call.
  EXPECT_THROW(rlpDecode(nest(66)), pv::Error);
}

TEST(Rlp, ScalarsMustBeCanonical) {
  // 0x04 0x00 is 4 * 256 = 1024.
  EXPECT_EQ(rlpScalar(RlpItem::string({0x04, 0x00}), "x"), 1024);
  EXPECT_EQ(rlpScalar(RlpItem::string({}), "x"), 0);
  // Zero must be the empty string, and no number may start with a zero byte.
  EXPECT_THROW(rlpScalar(RlpItem::string({0x00}), "nonce"), pv::Error);
  EXPECT_THROW(rlpScalar(RlpItem::string({0x00, 0x01}), "nonce"), pv::Error);
  // No leading zero here: 33 bytes are simply wider than a uint256.
  EXPECT_THROW(rlpScalar(RlpItem::string(Bytes(33, 1)), "nonce"), pv::Error);
  EXPECT_THROW(rlpScalar(RlpItem::list({}), "nonce"), pv::Error);
}

}  // namespace
}  // namespace pv::codec
