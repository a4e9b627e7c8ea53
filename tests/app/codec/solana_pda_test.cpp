/*
 * Compares Solana key text, program-derived addresses (PDAs) and associated token accounts with
 * recorded fixtures. JSON text is turned into keys and seed bytes by the helpers, passed to the
 * codec, and the results are compared as base58 or hex. Refused input must surface as a thrown
 * Error.
 */
#include "app/codec/solana/solana_pda.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "app/codec/solana/solana_ata.hpp"
#include "app/codec/solana/solana_pubkey.hpp"
#include "base/error.hpp"
#include "tests/app/codec/codec_fixture.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

json fixture(const std::string& name) {
  return testing::codecFixture("solana/" + name);
}

SolanaPubkey key(const json& v) {
  return SolanaPubkey::fromBase58(v.get<std::string>());
}

std::vector<Bytes> seedsOf(const json& list) {
  std::vector<Bytes> out;
  for (const auto& s : list) out.push_back(fromHex(s.get<std::string>()));
  return out;
}

// The views borrow from seeds, so the vector of Bytes must outlive the call that uses them;
// callers keep it in a named local.
std::vector<ByteView> views(const std::vector<Bytes>& seeds) {
  return std::vector<ByteView>(seeds.begin(), seeds.end());
}

TEST(SolanaPubkey, Base58MatchesWeb3js) {
  const json f = fixture("keys.json");
  for (const auto& k : f["pubkeys"]) {
    auto pk = key(k["base58"]);
    EXPECT_EQ(toHex(pk.view()), k["hex"]);
    EXPECT_EQ(pk.toBase58(), k["base58"]);
  }
  // Each leading 1 in base58 stands for one zero byte, so 32 ones are the all-zero key.
  EXPECT_EQ(systemProgramId().toBase58(), "11111111111111111111111111111111");
}

TEST(SolanaPubkey, RefusesTextThatIsNot32Bytes) {
  // In order: no bytes, 31 zero bytes, a TRON address of 25 bytes, a valid key with one extra
  // digit that pushes the value past 32 bytes, and text with 0, which is not a base58 digit.
  for (const char* bad :
       {"", "1111111111111111111111111111111", "TCNkawTmcQgYSU8nP8cHswT1QPjharxJr7",
        "SQDS4ep65T869zMMBKyuUq6aD6EgTu8psMjkvj52pCf1",
        "SQDS4ep65T869zMMBKyuUq6aD6EgTu8psMjkvj52pC0"}) {
    EXPECT_THROW(SolanaPubkey::fromBase58(bad), Error) << bad;
  }
}

TEST(SolanaPda, FindProgramAddressMatchesWeb3js) {
  const json f = fixture("pdas.json");
  for (const auto& p : f["pdas"]) {
    SCOPED_TRACE(p["address"].get<std::string>());
    auto seeds = seedsOf(p["seeds"]);
    auto found = findProgramAddress(views(seeds), key(p["programId"]));
    EXPECT_EQ(found.address.toBase58(), p["address"]);
    EXPECT_EQ(found.bump, p["bump"]);
  }
}

TEST(SolanaPda, CreateProgramAddressRefusesOnCurveHashes) {
  const json f = fixture("pdas.json");
  int refused = 0;
  for (const auto& c : f["createProgramAddress"]) {
    auto seeds = seedsOf(c["seeds"]);
    // A null address in the fixture means that these seeds must be refused.
    if (c["address"].is_null()) {
      EXPECT_THROW(createProgramAddress(views(seeds), key(c["programId"])), Error);
      ++refused;
    } else {
      EXPECT_EQ(createProgramAddress(views(seeds), key(c["programId"])).toBase58(), c["address"]);
    }
  }
  // The count keeps the test from passing when the fixture holds no refused cases.
  EXPECT_EQ(refused, 4);  // bumps 255 to 252 of this seed list all land on the curve
}

TEST(SolanaPda, SeedLimits) {
  Bytes longSeed(33, 1), maxSeed(32, 1);
  const auto& program = tokenProgramId();
  EXPECT_THROW(findProgramAddress({longSeed}, program), Error);
  EXPECT_NO_THROW(findProgramAddress({maxSeed}, program));
  std::vector<Bytes> sixteen(16, Bytes{1});
  EXPECT_THROW(findProgramAddress(views(sixteen), program), Error);  // no room for the bump
  // The finder appends the bump as one more seed: 15 + 1 = 16 just fits.
  std::vector<Bytes> fifteen(15, Bytes{1});
  EXPECT_NO_THROW(findProgramAddress(views(fifteen), program));
  // createProgramAddress takes the seeds as given, so 17 exceeds the limit without any bump.
  std::vector<Bytes> seventeen(17, Bytes{1});
  EXPECT_THROW(createProgramAddress(views(seventeen), program), Error);
}

TEST(SolanaAta, MatchesSplToken) {
  const json f = fixture("pdas.json");
  ASSERT_GE(f["atas"].size(), 6u);
  for (const auto& a : f["atas"]) {
    EXPECT_EQ(
        associatedTokenAddress(key(a["owner"]), key(a["mint"]), key(a["tokenProgram"])).toBase58(),
        a["address"]);
  }
  // The classic Token program is the default.
  EXPECT_EQ(associatedTokenAddress(key(json("817TPJUpbXvfSG3VsAc855UuZK8uaQaZjUSkDeMWmY74")),
                                   key(json("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v")))
                .toBase58(),
            "BQrA3SdybFW1V7w992RypK2deyoERMWiG67EdyKH11BA");
}

}  // namespace
}  // namespace pv::codec
