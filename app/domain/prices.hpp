#pragma once
// US-dollar prices of tracked mainnet tokens from the public price service, each kept for a
// minute. Failures are silent: a token without a price simply shows no dollar value.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/token.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

struct PriceAnswer {
  int status = 0;
  std::string body;
};

// One GET over HTTPS; throws on transport failure.
using PriceFetch = std::function<asio::awaitable<PriceAnswer>(
    std::string url, std::vector<std::pair<std::string, std::string>> headers)>;

class PriceService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  PriceService(PriceFetch fetch, std::string baseUrl, Clock now = std::chrono::steady_clock::now);

  // token key → US dollars, for the tokens a price was found for.
  asio::awaitable<std::map<std::string, double>> tokenPrices(std::vector<Token> tokens);

 private:
  asio::awaitable<std::optional<std::string>> get(std::string url);

  PriceFetch fetch_;
  std::string baseUrl_;
  Clock now_;
  struct Entry {
    double usd;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Entry> cache_;
};

// raw ÷ 10^decimals × price, or none without a price.
std::optional<double> fiatValue(const Token& token, const UnboundedInt& raw,
                                const std::map<std::string, double>& prices);

}  // namespace pv::domain
