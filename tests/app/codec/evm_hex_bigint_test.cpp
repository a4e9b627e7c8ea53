/*
 * Checks the conversions between text, bytes, big integers and JSON that carry numbers and binary
 * data. Hex text becomes bytes, decimal or hex text becomes a BigInt, and a range check narrows
 * that to U256, which has a fixed 32-byte form and a minimal one. In JSON a big integer travels as
 * decimal text under a tag. The refusal tests matter as much as the round trips, because they fix
 * how strict each parser is.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec/bigint.hpp"
#include "app/codec/bigint_json.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"
#include "tests/support/error_of.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

using pv::test::errorOf;

TEST(Hex, RoundTripsAndAcceptsPrefixesAndCase) {
  EXPECT_EQ(fromHex("0xDEADbeef"), (Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(fromHex("0X00ff"), (Bytes{0x00, 0xff}));
  EXPECT_EQ(fromHex(""), Bytes{});
  EXPECT_EQ(fromHex("0x"), Bytes{});
  EXPECT_EQ(toHex(Bytes{0x0a, 0xbc}), "0abc");
  EXPECT_EQ(toHex(Bytes{}, true), "0x");
  EXPECT_EQ(toHex(fromHexSized("0x" + std::string(64, 'A'), 32), true),
            "0x" + std::string(64, 'a'));
}

// Positions count from the start of the text, prefix included, so the first z in "0xzz" is at 2.
TEST(Hex, RefusesMalformedText) {
  EXPECT_EQ(errorOf([] { fromHex("0xabc"); }), "invalid hex: odd number of digits");
  EXPECT_EQ(errorOf([] { fromHex("0xzz"); }), "invalid hex: unexpected character at position 2");
  EXPECT_EQ(errorOf([] { fromHex("12 4"); }), "invalid hex: unexpected character at position 2");
  EXPECT_EQ(errorOf([] { fromHex("x0"); }), "invalid hex: unexpected character at position 0");
  EXPECT_EQ(errorOf([] { fromHexSized("0x00", 32); }), "invalid hex: expected 32 bytes, got 1");
}

TEST(BigIntText, ParsesOnlyPlainDecimal) {
  EXPECT_EQ(parseBigInt("0"), 0);
  EXPECT_EQ(parseBigInt("-42"), -42);
  EXPECT_EQ(toDecimal(parseBigInt("1180591620717411303424")), "1180591620717411303424");  // 2^70
  for (const char* bad : {"", "-", "+1", " 1", "1 ", "1e3", "0x10", "1.0", "--1"})
    EXPECT_THROW(parseBigInt(bad), pv::Error) << bad;
  // The text is plain decimal, so this refusal comes from its size, not its syntax.
  EXPECT_THROW(parseBigInt(std::string(2000, '9')), pv::Error);
}

TEST(BigIntText, IntegerLiteralsTakeHexToo) {
  EXPECT_EQ(parseIntegerLiteral("0x10"), 16);
  EXPECT_EQ(parseIntegerLiteral("-0xff"), -255);
  EXPECT_EQ(parseIntegerLiteral("123"), 123);
  EXPECT_THROW(parseIntegerLiteral("0x"), pv::Error);
  EXPECT_THROW(parseIntegerLiteral("0xg"), pv::Error);
}

TEST(U256Conversions, BoundsAndByteForms) {
  // This is 2^256 - 1, the largest uint256; the text parsed below is one higher.
  const std::string max =
      "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  EXPECT_EQ(toDecimal(parseU256(max)), max);
  EXPECT_EQ(
      errorOf([] {
        parseU256("115792089237316195423570985008687907853269984665640564039457584007913129639936");
      }),
      "integer out of range for uint256: "
      "115792089237316195423570985008687907853269984665640564039457584007913129639936");
  EXPECT_THROW(parseU256("-1"), pv::Error);
  // A negative value must be refused here, not wrapped round to a huge unsigned one.
  EXPECT_THROW(toU256(BigInt(-1)), pv::Error);

  // 1000 is 0x03e8: two bytes in minimal form, or 30 zero bytes followed by those two in the fixed
  // form. Zero has no significant byte, so its minimal form is empty, and empty input reads back
  // as zero.
  U256 v = parseU256("1000");
  Hash256 be = toBigEndian32(v);
  EXPECT_EQ(toHex(be), std::string(60, '0') + "03e8");
  EXPECT_EQ(u256FromBigEndian(be), v);
  EXPECT_EQ(toMinimalBigEndian(v), (Bytes{0x03, 0xe8}));
  EXPECT_EQ(toMinimalBigEndian(U256(0)), Bytes{});
  EXPECT_EQ(u256FromBigEndian(Bytes{}), 0);
  // All 33 bytes are zero, so the value would fit; the length alone is refused.
  EXPECT_THROW(u256FromBigEndian(Bytes(33, 0)), pv::Error);
}

TEST(BigIntJson, TaggedFormRoundTrips) {
  // 2^70 does not fit a 64-bit integer, which is why the JSON form holds text.
  BigInt big = BigInt(1) << 70;
  json tagged = bigIntToJson(big);
  EXPECT_EQ(tagged.dump(), R"({"__bigint":"1180591620717411303424"})");
  EXPECT_EQ(bigIntFromJson(json::parse(tagged.dump())), big);
  EXPECT_EQ(bigIntFromJson(bigIntToJson(BigInt(-5))), -5);
}

TEST(BigIntJson, RefusesMalformedTags) {
  // The tag is recognised by its key even when the value is invalid, so that bigIntFromJson can
  // refuse it below.
  EXPECT_TRUE(isTaggedBigInt(json::parse(R"({"__bigint": 5})")));
  EXPECT_FALSE(isTaggedBigInt(json(5)));
  for (const char* bad : {R"({"__bigint": 5})", R"({"__bigint": "1.5"})", R"({"__bigint": ""})",
                          R"({"__bigint": "0x10"})", R"(2500000)"})
    EXPECT_THROW(bigIntFromJson(json::parse(bad)), pv::Error) << bad;
}

TEST(BigIntJson, DocumentCheckFindsNestedMalformedTags) {
  EXPECT_NO_THROW(checkTaggedBigInts(json::parse(
      R"({"proposal": {"action": {"amount": {"raw": {"__bigint": "2500000"}}}, "list": [1, "x"]}})")));
  EXPECT_THROW(checkTaggedBigInts(json::parse(R"({"a": [{"b": {"__bigint": "12x"}}]})")),
               pv::Error);
  // Deep nesting is walked without recursion.
  std::string deep;
  // The bad tag lies beneath 100000 arrays, so the expected error also shows that the walk reaches
  // the bottom.
  for (int i = 0; i < 100000; ++i) deep += "[";
  deep += R"({"__bigint": "x"})";
  for (int i = 0; i < 100000; ++i) deep += "]";
  EXPECT_THROW(checkTaggedBigInts(json::parse(deep)), pv::Error);
}

}  // namespace
}  // namespace pv::codec
