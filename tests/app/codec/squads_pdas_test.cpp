/*
 * Checks the derivation of Squads addresses and their bumps against values recorded from the SDK.
 * The addresses form a chain: a create key gives the multisig, the multisig gives vaults,
 * transactions and proposals, and a transaction gives its ephemeral signers. Because each step
 * uses the address computed before it, one wrong derivation also makes the later ones fail.
 */
#include "app/codec/solana/squads_pdas.hpp"
#include "tests/support/test_data.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace pv::codec {
namespace {

using nlohmann::json;

SolanaPubkey key(const json& v) {
  return SolanaPubkey::fromBase58(v.get<std::string>());
}

TEST(SquadsPdas, MatchTheSquadsSdk) {
  std::ifstream in(std::string(pvTestDataDir()) + "/fixtures/solana/squads.json");
  // Parsing throws if the file could not be opened, so missing test data fails the test.
  const json f = json::parse(in);
  auto config = squadsProgramConfigPda();
  EXPECT_EQ(config.address.toBase58(), f["programConfig"]["address"]);
  EXPECT_EQ(config.bump, f["programConfig"]["bump"]);

  for (const auto& m : f["squadsPdas"]) {
    SCOPED_TRACE(m["createKey"].get<std::string>());
    auto multisig = squadsMultisigPda(key(m["createKey"]));
    EXPECT_EQ(multisig.address.toBase58(), m["multisig"]);
    EXPECT_EQ(multisig.bump, m["multisigBump"]);
    for (const auto& v : m["vaults"]) {
      // The vault index is read as a single byte, while transaction indexes below are 64-bit and
      // stored as decimal text.
      auto vault = squadsVaultPda(multisig.address, v["index"].get<std::uint8_t>());
      EXPECT_EQ(vault.address.toBase58(), v["address"]);
      EXPECT_EQ(vault.bump, v["bump"]);
    }
    for (const auto& t : m["transactions"]) {
      auto index = std::stoull(t["index"].get<std::string>());
      SCOPED_TRACE(index);
      auto tx = squadsTransactionPda(multisig.address, index);
      EXPECT_EQ(tx.address.toBase58(), t["transaction"]);
      EXPECT_EQ(tx.bump, t["transactionBump"]);
      auto proposal = squadsProposalPda(multisig.address, index);
      EXPECT_EQ(proposal.address.toBase58(), t["proposal"]);
      EXPECT_EQ(proposal.bump, t["proposalBump"]);
      // Derived from the transaction's address, not the multisig's; only signer 0 is recorded.
      auto ephemeral = squadsEphemeralSignerPda(tx.address, 0);
      EXPECT_EQ(ephemeral.address.toBase58(), t["ephemeralSigner0"]);
      EXPECT_EQ(ephemeral.bump, t["ephemeralSigner0Bump"]);
    }
  }
}

TEST(SquadsPdas, TransactionTwoNeedsBump251) {
  // Bumps 255 to 252 land on the curve for this one; a finder that gets the curve test wrong
  // stops early and returns an address the program would never create.
  auto multisig = squadsMultisigPda(key(json("AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9")));
  // Checked first, so a wrong multisig is not mistaken for a fault in the bump search.
  EXPECT_EQ(multisig.address.toBase58(), "DQ5HrvbDfDCNUQyW5ZM3WgKhsiMQ4FMiJYz3qMTTQPaN");
  auto tx = squadsTransactionPda(multisig.address, 2);
  EXPECT_EQ(tx.address.toBase58(), "Fga4qhN49PURXHLRh1SFJrYG9PWKj5k3WoNwkFjrdyMR");
  EXPECT_EQ(tx.bump, 251);
}

}  // namespace
}  // namespace pv::codec
