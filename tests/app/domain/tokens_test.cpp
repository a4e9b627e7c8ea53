/*
 * Checks the built-in token tables, the user's own tokens and the icon chosen for a token. Tests
 * start from the tables returned for a network id, lay custom tokens over them, then look tokens
 * up by their key: chain, network id and address, with EVM addresses compared without case. A
 * store made of two callbacks stands in for the preferences, so the saved text and the number of
 * writes can be read directly. Several tests index into the default tables, so the order pinned by
 * the first test matters to the others.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/domain/registry_icons.hpp"
#include "app/domain/registry_tokens.hpp"

namespace pv::domain {
namespace {

// Builds a custom token whose name is the symbol plus " token". A built-in record bears another
// name, so a test can tell which of the two came back.
Token token(std::string chain, std::string id, std::string address, std::string symbol,
            int decimals = 6) {
  // The symbol is copied, not moved, because the name and the symbol field both read it.
  return {std::move(chain), std::move(id), std::move(address), symbol + " token", symbol,
          decimals,         true,          std::nullopt};
}

std::vector<std::string> symbols(const std::vector<Token>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.symbol);
  return out;
}

TEST(RegistryTokens, DefaultsAsTabled) {
  EXPECT_EQ(symbols(defaultTokens("1")),
            (std::vector<std::string>{"ETH", "USDC", "USDT", "JPYC", "MYRC", "AUDX"}))
      << "PELLAM is listed only when the build names its address";
  EXPECT_EQ(symbols(defaultTokens("56")),
            (std::vector<std::string>{"BNB", "USDT", "USDC", "AUDX"}));
  EXPECT_EQ(defaultTokens("56")[1].decimals, 18);  // BNB Chain's stablecoins differ
  EXPECT_EQ(defaultTokens("42161")[1].decimals, 6);
  EXPECT_EQ(symbols(defaultTokens("mainnet-beta")),
            (std::vector<std::string>{"SOL", "USDC", "USDT", "MYRC"}));
  EXPECT_EQ(defaultTokens("nile")[1].address, "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf");
  EXPECT_TRUE(defaultTokens("devnet")[0].isNative());
  EXPECT_EQ(defaultTokens("devnet")[0].decimals, 9);
  // Built-in tokens leave the custom flag unset, which differs from false.
  for (const auto& t : defaultTokens("137")) EXPECT_EQ(t.custom, std::nullopt);
}

TEST(RegistryTokens, TrackedTokensNeverRepeatATokenKey) {
  // Of these four entries one survives for network "1": the first repeats a default, the third
  // repeats the second in another case, and the last belongs to network 56. Six defaults plus ONE
  // make seven.
  const std::vector<Token> custom = {
      token("evm", "1", "0xdac17f958d2ee523a2206206994597c13d831ec7",
            "USDT"),  // a default, lower case
      token("evm", "1", "0xAaAa000000000000000000000000000000000001", "ONE"),
      token("evm", "1", "0xaaaa000000000000000000000000000000000001", "ONE"),
      token("evm", "56", "0x2222222222222222222222222222222222222222", "TWO"),
  };
  const auto tracked = trackedTokens("1", custom);
  EXPECT_EQ(symbols(tracked),
            (std::vector<std::string>{"ETH", "USDC", "USDT", "JPYC", "MYRC", "AUDX", "ONE"}));
  EXPECT_EQ(tracked[2].address, "0xdAC17F958D2ee523a2206206994597C13D831ec7");  // the default wins

  const auto lookup = trackedTokenLookup("1", custom);
  // The query carries the made-up name "FAKE token", yet the answer must be the registry's record.
  // A caller can therefore replace what a stranger claims with what is held locally.
  auto found = lookup(token("evm", "1", "0xDAC17F958D2EE523A2206206994597C13D831EC7", "FAKE"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Tether USD");
  // A known symbol at an unknown address finds nothing, since the symbol is no part of the key.
  EXPECT_FALSE(lookup(token("evm", "1", "0x3333333333333333333333333333333333333333", "USDT")));
  // TWO is in the custom list, but this lookup was made for network "1".
  EXPECT_FALSE(lookup(token("evm", "56", "0x2222222222222222222222222222222222222222", "TWO")));
}

TEST(RegistryTokens, CustomTokensArePersistedOnEveryChange) {
  // One readable record followed by one that lacks the needed fields. Loading must keep the first
  // and skip the second, not give up the whole list.
  std::optional<std::string> stored =
      R"([{"chain":"tron","networkId":"mainnet","address":"TXYZ","name":"X","symbol":"X","decimals":6,"custom":true},{"bad":1}])";
  int writes = 0;
  // Both callbacks refer to the locals above, so those must outlive the store; declaring them
  // first ensures it.
  CustomTokens custom([&] { return stored; },
                      [&](std::string text) {
                        stored = std::move(text);
                        ++writes;
                      });
  custom.load();
  ASSERT_EQ(custom.list().size(), 1u);
  // Loading does not write, even though it has just skipped an entry.
  EXPECT_EQ(writes, 0);

  auto added = token("evm", "1", "0xAbC0000000000000000000000000000000000001", "ABC");
  // The flag is cleared here to show that adding sets it again.
  added.custom.reset();
  custom.add(added);
  EXPECT_EQ(custom.list().back().custom, true);
  EXPECT_EQ(writes, 1);
  custom.add(token("evm", "1", "0xabc0000000000000000000000000000000000001", "ABC"));
  // The address is in a third spelling and the symbol differs, so removal must go by the key
  // alone.
  custom.remove(token("evm", "1", "0xABC0000000000000000000000000000000000001", "other"));
  EXPECT_EQ(custom.list().size(), 1u);  // both spellings of the key went
  // The text left by the last change holds the surviving record and no longer the unreadable
  // entry.
  EXPECT_EQ(
      nlohmann::json::parse(*stored),
      nlohmann::json::parse(
          R"([{"chain":"tron","networkId":"mainnet","address":"TXYZ","name":"X","symbol":"X","decimals":6,"custom":true}])"));
  // Parsed values compare equal whatever the key order, so the raw text is compared too: it pins
  // the order of the keys and the absence of spaces.
  EXPECT_EQ(
      *stored,
      R"([{"chain":"tron","networkId":"mainnet","address":"TXYZ","name":"X","symbol":"X","decimals":6,"custom":true}])");

  // Unreadable text and missing text both load as an empty list. The record from before must go,
  // so loading replaces the list and does not add to it.
  stored = "not json";
  custom.load();
  EXPECT_TRUE(custom.list().empty());
  stored.reset();
  custom.load();
  EXPECT_TRUE(custom.list().empty());
}

TEST(RegistryIcons, LogosFollowTheTokenKeyNotTheSymbol) {
  const auto real = tokenIcon(defaultTokens("1")[2]);  // USDT
  EXPECT_EQ(real.logo, "usdt");
  EXPECT_EQ(real.glyph, "\xE2\x82\xAE");
  EXPECT_EQ(real.colour, "#26A17B");
  // The scale follows the length of the glyph: 0.5 for one character, 0.38 for two.
  EXPECT_EQ(real.fontScale, 0.5);

  // A look-alike at another address: two letters on a colour hashed from "USDT".
  const auto fake =
      tokenIcon(token("evm", "1", "0x3333333333333333333333333333333333333333", "usdt"));
  EXPECT_EQ(fake.logo, std::nullopt);
  // The letters are upper-cased: "usdt" gives "US".
  EXPECT_EQ(fake.glyph, "US");
  EXPECT_EQ(fake.colour, "hsl(230 45% 45%)");
  EXPECT_EQ(fake.fontScale, 0.38);

  const auto myrc = tokenIcon(defaultTokens("42161")[3]);
  // The first two letters would give "MY", so this glyph is set for the token and not derived from
  // its symbol.
  EXPECT_EQ(myrc.glyph, "RM");
  EXPECT_EQ(myrc.colour, "#C8102E");
  EXPECT_EQ(myrc.fontScale, 0.38);
  EXPECT_EQ(tokenIcon(defaultTokens("1")[5]).logo, "audx");  // a logo, and a hashed glyph behind it
  EXPECT_EQ(tokenIcon(defaultTokens("1")[5]).glyph, "AU");

  const auto single = tokenIcon(token("solana", "devnet", "Mint1111", "x"));
  // A one-letter symbol gives a one-letter glyph, upper-cased, at the larger scale.
  EXPECT_EQ(single.glyph, "X");
  EXPECT_EQ(single.colour, "hsl(88 45% 45%)");
  EXPECT_EQ(single.fontScale, 0.5);
}

}  // namespace
}  // namespace pv::domain
