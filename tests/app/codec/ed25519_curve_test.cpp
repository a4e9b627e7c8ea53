#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "app/codec/solana/solana_curve.hpp"
#include "base/error.hpp"
#include "tests/support/test_data.hpp"

namespace pv::codec {
namespace {

TEST(Ed25519Curve, OnCurvePointsOutsideThePrimeOrderSubgroupStillCount) {
  // Squads transaction PDA candidates for index 2: bumps 255 and 254 hash to on-curve points
  // outside the prime-order subgroup (a subgroup-checking validator calls them off the curve);
  // bump 251 is truly off the curve and is the PDA.
  EXPECT_TRUE(isOnEd25519Curve(
      fromHex("4c653315f54ee74a9f2690d58832b246c4f470a31b7edae774d9c10a1776326d")));
  EXPECT_FALSE(isOnEd25519Curve(
      fromHex("da26a8168cfdf05dd8b9baefe2ea14af0b82e7b65d015a037bc73cbaf5e5b170")));
}

TEST(Ed25519Curve, AgreesWithWeb3js) {
  std::ifstream in(std::string(pvTestDataDir()) + "/fixtures/solana/keys.json");
  auto f = nlohmann::json::parse(in);
  int on = 0, off = 0;
  for (const auto& c : f["onCurve"]) {
    bool expected = c["onCurve"];
    EXPECT_EQ(isOnEd25519Curve(fromHex(c["hex"].get<std::string>())), expected) << c["hex"];
    (expected ? on : off)++;
  }
  EXPECT_GT(on, 10);
  EXPECT_GT(off, 10);
}

TEST(Ed25519Curve, SmallOrderAndSpecialPoints) {
  // The identity (y = 1) and the point of order 2 (y = −1) are on the curve; so is y = 0,
  // whose x is a square root of −1.
  EXPECT_TRUE(isOnEd25519Curve(
      fromHex("0100000000000000000000000000000000000000000000000000000000000000")));
  EXPECT_TRUE(isOnEd25519Curve(
      fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
  EXPECT_TRUE(isOnEd25519Curve(Bytes(32, 0)));
  // y = 2: (4 − 1)/(4d + 1) is not a square.
  EXPECT_FALSE(isOnEd25519Curve(
      fromHex("0200000000000000000000000000000000000000000000000000000000000000")));
  // The sign bit of x does not decide whether x exists.
  EXPECT_FALSE(isOnEd25519Curve(
      fromHex("0200000000000000000000000000000000000000000000000000000000000080")));
  EXPECT_THROW(isOnEd25519Curve(Bytes(31, 0)), Error);
}

}  // namespace
}  // namespace pv::codec
