/*
 * Joins a compiled-in token table with the tokens the user added and answers which token a given
 * record refers to, matching by tokenKey and not by name or symbol. CustomTokens keeps the user's
 * tokens in memory and reaches storage through the two callbacks it was built with. The
 * constructor reads nothing, so load has to run before add or remove: both write back the whole
 * in-memory list and would otherwise replace stored entries that were not loaded. The free
 * functions hold no state and take the custom list as an argument.
 */
#include "app/domain/registry_tokens.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "app/domain/token_json.hpp"

// The maker's own token on Ethereum is a build setting; an empty address leaves it unlisted.
#ifndef PV_PELLAM_TOKEN_ADDRESS
#define PV_PELLAM_TOKEN_ADDRESS ""
#endif

namespace pv::domain {
namespace {

// Uses plain pointers and an int so that the table can be constexpr; fromRow makes the
// string-owning Token when a row is asked for.
struct Row {
  const char* chain;
  const char* networkId;
  const char* name;
  const char* symbol;
  // Belongs to the token on this network, not to the symbol: one USDT is 1000000 units on network
  // 1 but 1000000000000000000 on network 56.
  int decimals;
  const char* address;
};

// Row order is the order defaultTokens returns. One address may appear under several networks, as
// AUDX does, because the network id is part of the token key.
constexpr Row kDefaults[] = {
    {"evm", "1", "Ether", "ETH", 18, "native"},
    {"evm", "1", "USD Coin", "USDC", 6, "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"},
    {"evm", "1", "Tether USD", "USDT", 6, "0xdAC17F958D2ee523a2206206994597C13D831ec7"},
    {"evm", "1", "JPY Coin", "JPYC", 18, "0xE7C3D8C9a439feDe00D2600032D5dB0Be71C3c29"},
    {"evm", "1", "Malaysian Ringgit Coin", "MYRC", 18,
     "0xbed7D999f1D71Ac70c263F64c7c7E009d691be2e"},
    {"evm", "1", "PELLAM COIN", "PELLAM", 6, PV_PELLAM_TOKEN_ADDRESS},
    {"evm", "1", "Aussie Dollar Token", "AUDX", 18, "0xD687759f35bb747A29246a4b9495C8f52C49E00C"},
    {"evm", "56", "BNB", "BNB", 18, "native"},
    {"evm", "56", "Tether USD", "USDT", 18, "0x55d398326f99059fF775485246999027B3197955"},
    {"evm", "56", "USD Coin", "USDC", 18, "0x8AC76a51cc950d9822D68b83fE1Ad97B32Cd580d"},
    {"evm", "56", "Aussie Dollar Token", "AUDX", 18, "0xD687759f35bb747A29246a4b9495C8f52C49E00C"},
    {"evm", "42161", "Ether", "ETH", 18, "native"},
    {"evm", "42161", "Tether USD", "USDT", 6, "0xFd086bC7CD5C481DCC9C85ebE478A1C0b69FCbb9"},
    {"evm", "42161", "USD Coin", "USDC", 6, "0xaf88d065e77c8cC2239327C5EDb3A432268e5831"},
    {"evm", "42161", "Malaysian Ringgit Coin", "MYRC", 18,
     "0x3eD03E95DD894235090B3d4A49E0C3239EDcE59e"},
    {"evm", "42161", "Aussie Dollar Token", "AUDX", 18,
     "0xD687759f35bb747A29246a4b9495C8f52C49E00C"},
    {"evm", "137", "POL", "POL", 18, "native"},
    {"evm", "137", "Tether USD", "USDT", 6, "0xc2132D05D31c914a87C6611C10748AEb04B58e8F"},
    {"evm", "137", "USD Coin", "USDC", 6, "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359"},
    {"evm", "137", "JPY Coin", "JPYC", 18, "0xE7C3D8C9a439feDe00D2600032D5dB0Be71C3c29"},
    {"evm", "137", "Aussie Dollar Token", "AUDX", 18, "0xD687759f35bb747A29246a4b9495C8f52C49E00C"},
    {"evm", "11155111", "Sepolia Ether", "ETH", 18, "native"},
    {"evm", "11155111", "USD Coin (testnet)", "USDC", 6,
     "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238"},
    {"evm", "11155111", "Tether USD (testnet)", "USDT", 6,
     "0xaA8E23Fb1079EA71e0a56F48a2aA51851D8433D0"},
    {"evm", "11155111", "JPY Coin (testnet)", "JPYC", 18,
     "0x431D5dfF03120AFA4bDf332c61A6e1766eF37BDB"},
    {"tron", "mainnet", "TRON", "TRX", 6, "native"},
    {"tron", "mainnet", "Tether USD", "USDT", 6, "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"},
    {"tron", "nile", "TRON", "TRX", 6, "native"},
    {"tron", "nile", "Tether USD (testnet)", "USDT", 6, "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf"},
    {"solana", "mainnet-beta", "Solana", "SOL", 9, "native"},
    {"solana", "mainnet-beta", "USD Coin", "USDC", 6,
     "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"},
    {"solana", "mainnet-beta", "Tether USD", "USDT", 6,
     "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"},
    {"solana", "mainnet-beta", "Malaysian Ringgit Coin", "MYRC", 6,
     "myrcAs6bpP2g5oGHZ3qpgrfZQAFkbo9KUHdqYDXMjGv"},
    {"solana", "devnet", "Solana", "SOL", 9, "native"},
    {"solana", "devnet", "USD Coin (testnet)", "USDC", 6,
     "4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU"},
};

// The initialiser follows Token's member order, where address comes before name, unlike Row. Both
// flags stay unset, so a built-in token is not marked custom.
Token fromRow(const Row& r) {
  return Token{r.chain,  r.networkId, r.address,    r.name,
               r.symbol, r.decimals,  std::nullopt, std::nullopt};
}

}  // namespace

// Only the network id is matched, not the chain, so ids in the table must differ between families,
// as "mainnet" and "mainnet-beta" do. An unknown id gives an empty list.
std::vector<Token> defaultTokens(std::string_view networkId) {
  std::vector<Token> out;
  // Testing the first character of the address skips a row whose address is the empty string.
  for (const auto& r : kDefaults)
    if (r.networkId == networkId && *r.address) out.push_back(fromRow(r));
  return out;
}

// The key includes the chain, so a token with the right network id but another chain finds
// nothing. The result is the table's own record: its name, symbol and decimals replace whatever
// the argument carried.
std::optional<Token> defaultTokenFor(const Token& token) {
  const std::string key = tokenKey(token);
  for (const auto& t : defaultTokens(token.networkId))
    if (tokenKey(t) == key) return t;
  return std::nullopt;
}

void CustomTokens::load() {
  // Cleared before reading, so a missing or unreadable document leaves an empty list and not the
  // previous one.
  tokens_.clear();
  const auto text = read_();
  if (!text) return;
  // With exceptions turned off, bad JSON yields a discarded value, which the array check below
  // turns away.
  const auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (!doc.is_array()) return;
  for (const auto& entry : doc) {
    // The try sits inside the loop so that a bad entry, say one with decimals 300, costs only
    // itself.
    try {
      tokens_.push_back(tokenFromJson(entry));
    } catch (const std::exception&) {
      // An entry no current version can read is not a token we could show or send.
    }
  }
}

// Duplicates are not looked for here; trackedTokens drops them when the lists are joined.
void CustomTokens::add(Token token) {
  token.custom = true;
  tokens_.push_back(std::move(token));
  save();
}

void CustomTokens::remove(const Token& token) {
  // The key is computed before erasing because the argument may be a reference into list(), whose
  // elements move during the erase.
  const std::string key = tokenKey(token);
  std::erase_if(tokens_, [&](const Token& t) { return tokenKey(t) == key; });
  save();
}

void CustomTokens::save() {
  auto doc = nlohmann::ordered_json::array();
  for (const auto& t : tokens_) doc.push_back(tokenToJson(t));
  write_(doc.dump());
}

std::vector<Token> trackedTokens(std::string_view networkId, const std::vector<Token>& custom) {
  std::vector<Token> out = defaultTokens(networkId);
  std::set<std::string> keys;
  for (const auto& t : out) keys.insert(tokenKey(t));
  // insert reports true only for a new key, so the first record wins. A custom entry repeating the
  // USDC address of network 1 in lower case has the built-in's key and is dropped, leaving the
  // built-in decimals in force.
  for (const auto& t : custom)
    if (t.networkId == networkId && keys.insert(tokenKey(t)).second) out.push_back(t);
  return out;
}

std::function<std::optional<Token>(const Token&)> trackedTokenLookup(
    std::string_view networkId, const std::vector<Token>& custom) {
  // The closure owns a list joined once, at creation. Custom tokens added later are not seen until
  // a new lookup is made.
  return [tracked = trackedTokens(networkId, custom)](const Token& token) -> std::optional<Token> {
    const std::string key = tokenKey(token);
    for (const auto& t : tracked)
      if (tokenKey(t) == key) return t;
    return std::nullopt;
  };
}

}  // namespace pv::domain
