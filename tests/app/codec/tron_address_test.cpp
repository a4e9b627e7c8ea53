/*
 * Tests conversion of TRON addresses between base58check, hex and Ethereum form. A decoded address
 * is 21 bytes, the prefix 0x41 and a 20-byte body, and the conversions pass through those bytes.
 * Valid input is compared across forms, and damaged input must give an exact error or, for the
 * yes-or-no check, false.
 */
#include "app/codec/tron/tron_address.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "base/error.hpp"
#include "tests/app/codec/codec_fixture.hpp"
#include "tests/support/error_of.hpp"

namespace pv::codec {
namespace {

nlohmann::json fixture(const std::string& name) {
  return testing::codecFixture("tron/" + name);
}

using pv::test::errorOf;

TEST(TronAddress, PublishedExampleInBothForms) {
  // Key 32×01: the TRON address is 41 followed by the Ethereum address of the same key.
  auto fromBase58 = tronAddressFromBase58("TCNkawTmcQgYSU8nP8cHswT1QPjharxJr7");
  auto fromHexForm = tronAddressFromHex("411a642f0e3c3af545e7acbd38b07251b3990914f1");
  EXPECT_EQ(fromBase58, fromHexForm);
  // The 20-byte input has no prefix, so the conversion must add 0x41. Its mixed-case hex must
  // decode like lower case.
  EXPECT_EQ(tronAddressFromEvm(fromHex("1a642f0E3c3aF545E7AcBD38b07251B3990914F1")), fromBase58);
  EXPECT_EQ(tronAddressToHex(fromBase58), "411a642f0e3c3af545e7acbd38b07251b3990914f1");
}

TEST(TronAddress, MatchesTronweb) {
  auto f = fixture("addresses.json");
  ASSERT_GE(f["addresses"].size(), 5u);
  for (const auto& a : f["addresses"]) {
    std::string base58 = a["base58"], hex = a["hex"];
    SCOPED_TRACE(base58);
    // The parser accepts either form, so each is read and written back as the other, which covers
    // both directions.
    EXPECT_EQ(tronAddressToBase58(parseTronAddress(hex)), base58);
    EXPECT_EQ(tronAddressToHex(parseTronAddress(base58)), hex);
    EXPECT_TRUE(isTronBase58Address(base58));
  }
}

TEST(TronAddress, RefusesWrongChecksumPrefixOrLength) {
  // Last character changed: the checksum no longer matches.
  EXPECT_EQ(errorOf([] { tronAddressFromBase58("TCNkawTmcQgYSU8nP8cHswT1QPjharxJr8"); }),
            "invalid TRON address: base58check checksum mismatch");
  // Bitcoin's genesis address: good checksum, prefix 0x00.
  EXPECT_EQ(errorOf([] { tronAddressFromBase58("1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"); }),
            "TRON address must start with byte 0x41");
  // Only the first byte differs from a valid address, 42 instead of 41.
  EXPECT_EQ(errorOf([] { tronAddressFromHex("421a642f0e3c3af545e7acbd38b07251b3990914f1"); }),
            "TRON address must start with byte 0x41");
  EXPECT_EQ(errorOf([] { tronAddressFromHex("411a642f0e3c3af545e7acbd38b07251b3990914"); }),
            "TRON address must be 21 bytes, got 20");
  // Positions count from zero, so the last of the 42 characters is 41.
  EXPECT_EQ(errorOf([] { parseTronAddress("411a642f0e3c3af545e7acbd38b07251b3990914fz"); }),
            "invalid TRON address: invalid hex: unexpected character at position 41");
  // The bytes are all 0x41, so the prefix is right and only the length is wrong.
  EXPECT_EQ(errorOf([] { tronAddressToBase58(Bytes(20, 0x41)); }),
            "TRON address must be 21 bytes, got 20");
  // Here bad text, one character short, must return false without throwing.
  EXPECT_FALSE(isTronBase58Address("TCNkawTmcQgYSU8nP8cHswT1QPjharxJr"));
  EXPECT_FALSE(isTronBase58Address("0x1a642f0E3c3aF545E7AcBD38b07251B3990914F1"));
}

}  // namespace
}  // namespace pv::codec
