// The vault list's operations as the page calls them, over a stored document.

#include <gtest/gtest.h>

#include "app/core/persisted_state.hpp"
#include "tests/support/app_with_document.hpp"

namespace pv::app {
namespace {

using nlohmann::json;

// A minimal stored vault record. Its id is chain, network and address joined by colons, so it
// agrees with the three separate fields.
json vault(const std::string& address) {
  return {{"id", "evm:11155111:" + address}, {"chain", "evm"}, {"networkId", "11155111"},
          {"address", address}, {"name", "Ops"}, {"threshold", 1}, {"signers", json::array()}};
}

using VaultsApiTest = test::AppWithDocument;

TEST_F(VaultsApiTest, TheLastShownVaultOpensAgainOnlyWhileItIsListed) {
  const auto a = vault("0x00000000000000000000000000000000000000aa");
  const auto listed = json::array({a}).dump();
  struct Case {
    const char* stored;
    // The nullptr entries become JSON null, which is what the operation answers when there is no
    // vault to reopen.
    json expected;
  } cases[] = {{"evm:11155111:0x00000000000000000000000000000000000000aa", a["id"]},
               {"evm:11155111:0x00000000000000000000000000000000000000bb", nullptr},  // removed since
               {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    start({{keys::kVaults, listed}, {keys::kLastVault, c.stored}});
    EXPECT_EQ(call("vaults.lastShown")["result"], c.expected);
    // Drops this case's app before the next pass calls start() with another document.
    app.reset();
  }
}

TEST_F(VaultsApiTest, ShowingAVaultIsRememberedAndAnUnknownOneRefused) {
  const auto a = vault("0x00000000000000000000000000000000000000aa");
  start({{keys::kVaults, json::array({a}).dump()}});
  EXPECT_TRUE(call("vaults.show", {{"vaultId", a["id"]}})["ok"]);
  EXPECT_EQ(call("vaults.lastShown")["result"], a["id"]);
  EXPECT_EQ(call("vaults.show", {{"vaultId", "evm:1:0xgone"}})["error"]["message"], "Vault not found");
  // The refused call must leave the remembered vault as it was.
  EXPECT_EQ(call("vaults.lastShown")["result"], a["id"]);
  // A null id is a valid argument here, unlike an unknown one: it means that no vault is shown,
  // and it clears the remembered one.
  EXPECT_TRUE(call("vaults.show", {{"vaultId", nullptr}})["ok"]);
  EXPECT_EQ(call("vaults.lastShown")["result"], nullptr);
}

TEST_F(VaultsApiTest, RemovingAVaultKeepsTheOthersAndForgetsItAsLastShown) {
  const auto a = vault("0x00000000000000000000000000000000000000aa");
  const auto b = vault("0x00000000000000000000000000000000000000bb");
  // The remembered vault is the one about to be removed, so the removal has to clear that key as
  // well as shorten the list.
  start({{keys::kVaults, json::array({a, b}).dump()}, {keys::kLastVault, a["id"]}});
  EXPECT_TRUE(call("vaults.remove", {{"vaultId", a["id"]}})["ok"]);
  const auto list = call("vaults.list")["result"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], b["id"]);
  EXPECT_EQ(call("vaults.lastShown")["result"], nullptr);
  // Vault b still exists, so the refusal is about the name: two spaces count as empty.
  EXPECT_EQ(call("vaults.rename", {{"vaultId", b["id"]}, {"name", "  "}})["error"]["message"], "The name is empty");
}

TEST_F(VaultsApiTest, CustomTokensLeaveOutAnEntryThatDoesNotRead) {
  const json token = {{"chain", "evm"}, {"networkId", "11155111"}, {"address", "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238"},
                      {"name", "USD Coin"}, {"symbol", "USDC"}, {"decimals", 6}, {"custom", true}};
  // The second entry has nothing but a chain. It is dropped on its own, without taking the
  // complete token before it along.
  start({{keys::kTokens, json::array({token, {{"chain", "evm"}}}).dump()}});
  const auto list = call("tokens.custom")["result"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["symbol"], "USDC");
}

}  // namespace
}  // namespace pv::app
