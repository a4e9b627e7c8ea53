/*
 * Fetches US dollar prices for tokens over HTTP and values token amounts with them. tokenPrices
 * answers what it can from a cache, then sends one request for the native coins and one per
 * platform for contract tokens, and returns a map by token key. Failed requests and unreadable
 * replies leave their tokens out of the map instead of raising an error. fiatValue takes that map
 * and returns none for a token it lacks.
 */
#include "app/domain/prices.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "base/error.hpp"

namespace pv::domain {
namespace {

// A price exactly 60 seconds old no longer counts as fresh, because the cache test is a strict
// less-than.
constexpr auto kFresh = std::chrono::seconds(60);

struct PriceIds {
  std::string_view networkKey;
  std::string_view platform;  // contract tokens
  std::string_view coin;      // the native coin
};

constexpr PriceIds kIds[] = {
    {"evm:1", "ethereum", "ethereum"},
    {"evm:56", "binance-smart-chain", "binancecoin"},
    {"evm:42161", "arbitrum-one", "ethereum"},
    {"evm:137", "polygon-pos", "polygon-ecosystem-token"},
    {"tron:mainnet", "tron", "tron"},
    {"solana:mainnet-beta", "solana", "solana"},
};

// Null for networks outside the list, testnets among them; their tokens are never asked for and
// get no price.
const PriceIds* idsFor(const Token& t) {
  const std::string key = networkKey(t.chain, t.networkId);
  for (const auto& ids : kIds)
    if (ids.networkKey == key) return &ids;
  return nullptr;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ',';
    out += i;
  }
  return out;
}

// Expects the shape {"tron": {"usd": 0.1}}. Each level is checked first, so a reply of another
// shape, or one that failed to parse, gives none.
std::optional<double> usdOf(const nlohmann::json& doc, const std::string& member) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(member);
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  auto usd = it->find("usd");
  if (usd == it->end() || !usd->is_number()) return std::nullopt;
  return usd->get<double>();
}

}  // namespace

// Trailing slashes are dropped from the base URL because the request paths begin with one.
PriceService::PriceService(PriceFetch fetch, std::string baseUrl, Clock now)
    : fetch_(std::move(fetch)), baseUrl_(std::move(baseUrl)), now_(std::move(now)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

asio::awaitable<std::optional<std::string>> PriceService::get(std::string url) {
  try {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("accept", "application/json");
    auto answer = co_await fetch_(std::move(url), std::move(headers));
    // The throw is caught just below, so a bad status ends the same way as a failed connection:
    // with no body.
    if (answer.status < 200 || answer.status > 299)
      throw Error("CoinGecko " + std::to_string(answer.status));
    co_return std::move(answer.body);
  } catch (const std::exception&) {
    // A failed request contributes no prices; the screen shows none.
  }
  co_return std::nullopt;
}

// The tokens are taken by value so that they live in the coroutine across its suspensions,
// whatever the caller does with its own list.
asio::awaitable<std::map<std::string, double>> PriceService::tokenPrices(
    std::vector<Token> tokens) {
  std::map<std::string, double> out;
  const auto now = now_();
  std::vector<Token> natives;
  std::map<std::string, std::vector<Token>> byPlatform;
  std::set<std::string> asked;
  for (auto& t : tokens) {
    const std::string key = tokenKey(t);
    if (auto hit = cache_.find(key); hit != cache_.end() && now - hit->second.at < kFresh) {
      out[key] = hit->second.usd;
      continue;
    }
    const PriceIds* ids = idsFor(t);
    // A token listed twice is requested once: the second insert of its key fails and the copy is
    // skipped, yet the result map still serves both.
    if (!ids || !asked.insert(key).second) continue;
    if (t.isNative())
      natives.push_back(t);
    else
      byPlatform[std::string(ids->platform)].push_back(t);
  }

  auto record = [&](const Token& t, std::optional<double> usd) {
    if (!usd) return;  // not cached either: ask again next time
    const std::string key = tokenKey(t);
    out[key] = *usd;
    // Stamped with the time the reply was handled, not with `now` from the start, so a slow
    // request does not shorten the price's life in the cache.
    cache_[key] = {*usd, now_()};
  };

  if (!natives.empty()) {
    std::vector<std::string> coins;
    for (const auto& t : natives) {
      std::string coin(idsFor(t)->coin);
      // Networks can share a coin: native tokens of evm:1 and evm:42161 both map to "ethereum",
      // which is asked for once and then recorded for each token.
      if (std::find(coins.begin(), coins.end(), coin) == coins.end()) coins.push_back(coin);
    }
    if (auto body =
            co_await get(baseUrl_ + "/simple/price?ids=" + join(coins) + "&vs_currencies=usd")) {
      // With exceptions turned off, malformed JSON yields a discarded value, which is not an
      // object, so usdOf returns none for it.
      const auto doc = nlohmann::json::parse(*body, nullptr, false);
      for (const auto& t : natives) record(t, usdOf(doc, std::string(idsFor(t)->coin)));
    }
  }

  // The requests run one after another, and a failed platform is skipped without losing the prices
  // of the others.
  for (const auto& [platform, list] : byPlatform) {
    std::vector<std::string> addresses;
    for (const auto& t : list) addresses.push_back(t.address);
    auto body = co_await get(baseUrl_ + "/simple/token_price/" + platform +
                             "?contract_addresses=" + join(addresses) + "&vs_currencies=usd");
    if (!body) continue;
    const auto doc = nlohmann::json::parse(*body, nullptr, false);
    if (!doc.is_object()) continue;
    // Maps each lower-cased address to the key as the reply spells it. Matching can then ignore
    // letter case, while usdOf still gets the exact member name it needs.
    std::map<std::string, std::string> byLowerKey;
    for (const auto& [k, v] : doc.items()) byLowerKey.emplace(lower(k), k);
    for (const auto& t : list) {
      auto it = byLowerKey.find(lower(t.address));
      if (it != byLowerKey.end()) record(t, usdOf(doc, it->second));
    }
  }
  co_return out;
}

std::optional<double> fiatValue(const Token& token, const UnboundedInt& raw,
                                const std::map<std::string, double>& prices) {
  auto it = prices.find(tokenKey(token));
  if (it == prices.end()) return std::nullopt;
  // Place the decimal point in the digits, so the division itself is exact.
  std::string digits = raw.decimal();
  const bool negative = raw.isNegative();
  if (negative) digits.erase(0, 1);
  // Negative decimals count as 0, since the value is used as an unsigned length below.
  const auto decimals = static_cast<std::size_t>(std::max(token.decimals, 0));
  // Pads with zeros so that at least one digit stands before the point. With 6 decimals, raw 5
  // becomes "0000005" and then "0.000005", while raw 1500000 needs no padding and becomes
  // "1.500000", worth 3 at a price of 2.
  if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
  digits.insert(digits.size() - decimals, ".");
  const double units = std::strtod(digits.c_str(), nullptr);
  // The minus sign was removed so that it would not count as a digit when the point was placed; it
  // is put back here.
  return (negative ? -units : units) * it->second;
}

}  // namespace pv::domain
