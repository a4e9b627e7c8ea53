/*
 * Checks Anchor instruction and account discriminators against the constants in a JSON fixture,
 * choosing the function by each entry's kind.
 */
#include "app/codec/solana/solana_anchor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "tests/support/test_data.hpp"

namespace pv::codec {
namespace {

TEST(SolanaAnchor, DiscriminatorsMatchTheSquadsSdkConstants) {
  std::ifstream in(std::string(pvTestDataDir()) + "/fixtures/solana/squads.json");
  const auto f = nlohmann::json::parse(in);
  // Without this minimum, an empty list would let the loop pass without checking anything.
  ASSERT_GE(f["discriminators"].size(), 10u);
  for (const auto& d : f["discriminators"]) {
    std::string name = d["name"];
    auto got = d["kind"] == "instruction" ? anchorInstructionDiscriminator(name)
                                          : anchorAccountDiscriminator(name);
    EXPECT_EQ(toHex(got), d["hex"]) << name;
  }
}

}  // namespace
}  // namespace pv::codec
