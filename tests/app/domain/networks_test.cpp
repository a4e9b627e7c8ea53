/*
 * Pins the built-in network table and what is derived from it: endpoints, explorer links, the
 * picker's labels and order, vault subtitles and icons. A network is found by family and id
 * together; find gives null for an unknown one, while require throws with the family and id in its
 * text. The testnet marker is part of the name, and the picker strips it while the vault subtitle
 * keeps it and sets a badge besides.
 */
#include "app/domain/networks.hpp"

#include <gtest/gtest.h>

#include "app/domain/registry_icons.hpp"
#include "app/domain/vault.hpp"
#include "base/error.hpp"

namespace pv::domain {
namespace {

TEST(Networks, TheNineNetworksInTableOrder) {
  NetworkTable table;
  std::vector<std::string> keys, names;
  for (const auto& n : table.all()) {
    keys.push_back(n.key());
    names.push_back(n.name);
    // Solana devnet is the one network with a single endpoint; each of the others has a second.
    EXPECT_EQ(n.endpoints.size(), n.key() == "solana:devnet" ? 1u : 2u) << n.key();
    for (const auto& e : n.endpoints) {
      EXPECT_TRUE(e.url.starts_with("https://")) << e.url;
      EXPECT_FALSE(e.apiKey.has_value());
    }
    // Flag and name must agree: a testnet without the suffix, or a mainnet with it, fails here.
    EXPECT_EQ(n.testnet, n.name.ends_with(" (testnet)"));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"evm:1", "evm:56", "evm:137", "evm:42161",
                                            "evm:11155111", "tron:mainnet", "tron:nile",
                                            "solana:mainnet-beta", "solana:devnet"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Ethereum", "BNB Chain", "Polygon", "Arbitrum One",
                                             "Sepolia (testnet)", "TRON", "Nile (testnet)",
                                             "Solana", "Devnet (testnet)"}));
  std::vector<std::string> labels;
  for (const auto& e : table.find("evm", "56")->endpoints) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"PublicNode", "BNB Chain"}));
  EXPECT_EQ(table.find("tron", "nile")->endpoints[1].label, "NileEx");
  EXPECT_EQ(table.find("solana", "mainnet-beta")->chainIdentity,
            "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d");
  EXPECT_EQ(table.find("evm", "137")->nativeSymbol, "POL");
  EXPECT_EQ(table.find("evm", "42161")->nativeSymbol, "ETH");
}

TEST(Networks, LookupAndUnknownNetworks) {
  NetworkTable table;
  EXPECT_EQ(table.find("tron", "1"), nullptr);  // ids are only unique with their family
  EXPECT_EQ(table.find("evm", "10"), nullptr);
  EXPECT_THROW(
      {
        try {
          table.require("evm", "10");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "unknown EVM network 10");
          // Thrown on so that EXPECT_THROW sees it; the text is checked above, the type outside.
          throw;
        }
      },
      Error);
  EXPECT_STREQ(
      [&] {
        try {
          table.require("solana", "testnet");
        } catch (const Error& e) {
          return std::string(e.what());
        }
        // Reached when require returns normally, and the comparison then fails.
        return std::string();
      }()
          .c_str(),
      "unknown Solana network testnet");
}

TEST(Networks, ExplorerLinks) {
  NetworkTable table;
  EXPECT_EQ(table.find("evm", "1")->explorerTxUrl("0xabc"), "https://etherscan.io/tx/0xabc");
  EXPECT_EQ(table.find("tron", "nile")->explorerTxUrl("ff01"),
            "https://nile.tronscan.org/#/transaction/ff01");
  // The cluster goes behind the signature, so a link is not always a prefix with the id appended.
  EXPECT_EQ(table.find("solana", "devnet")->explorerTxUrl("5sig"),
            "https://explorer.solana.com/tx/5sig?cluster=devnet");
}

TEST(Networks, PickerListsMainnetsFirst) {
  NetworkTable table;
  std::vector<std::string> labels;
  std::vector<bool> testnets;
  for (const auto& c : networkChoices(table)) {
    labels.push_back(c.label);
    testnets.push_back(c.testnet);
  }
  // Table order is kept within mainnets and within testnets. Sepolia is fifth in the table, but
  // six mainnets go before it, so it lands at index 6.
  EXPECT_EQ(
      labels,
      (std::vector<std::string>{
          "Ethereum \xC2\xB7 Safe", "BNB Chain \xC2\xB7 Safe", "Polygon \xC2\xB7 Safe",
          "Arbitrum One \xC2\xB7 Safe", "TRON \xC2\xB7 Native multisig", "Solana \xC2\xB7 Squads",
          "Sepolia \xC2\xB7 Safe", "Nile \xC2\xB7 Native multisig", "Devnet \xC2\xB7 Squads"}));
  EXPECT_EQ(testnets,
            (std::vector<bool>{false, false, false, false, false, false, true, true, true}));
  EXPECT_EQ(networkChoices(table).front().key, "evm:1");

  // A translated name in full-width brackets loses its marker too.
  table.all()[4].name = "Sepolia\xEF\xBC\x88testnet\xEF\xBC\x89";
  EXPECT_EQ(networkChoices(table)[6].label, "Sepolia \xC2\xB7 Safe");
}

TEST(Networks, VaultSubtitlesAndIcons) {
  NetworkTable table;
  Vault v;
  v.chain = "evm";
  v.networkId = "11155111";
  auto s = vaultSubtitle(table, v);
  EXPECT_EQ(s.text, "Sepolia (testnet) \xC2\xB7 Safe");
  EXPECT_TRUE(s.testnetBadge);
  v.chain = "tron";
  v.networkId = "shasta";
  // The table has no TRON network shasta, so the text falls back to the chain name and no badge is
  // set.
  s = vaultSubtitle(table, v);
  EXPECT_EQ(s.text, "tron \xC2\xB7 Native multisig");
  EXPECT_FALSE(s.testnetBadge);

  const std::pair<const char*, const char*> icons[] = {
      {"evm:1", "eth"},        {"evm:11155111", "eth"},
      {"evm:56", "bnb"},       {"evm:42161", "arbitrum"},
      {"evm:137", "pol"},      {"tron:mainnet", "trx"},
      {"tron:nile", "trx"},    {"solana:mainnet-beta", "sol"},
      {"solana:devnet", "sol"}};
  for (const auto& n : table.all()) {
    // Stays empty for a network without a row in icons, so one added to the table must either get
    // a row here or have no icon.
    std::optional<std::string> expected;
    for (const auto& [k, a] : icons)
      if (n.key() == k) expected = a;
    EXPECT_EQ(networkIcon(n.chain, n.networkId), expected) << n.key();
  }
  EXPECT_EQ(networkIcon("evm", "10"), std::nullopt);
}

}  // namespace
}  // namespace pv::domain
