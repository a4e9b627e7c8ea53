#pragma once
// A token as the registry tracks it and as a transfer carries it.

#include <optional>
#include <string>
#include <string_view>

namespace pv::domain {

inline constexpr std::string_view kNativeTokenAddress = "native";

struct Token {
  std::string chain;  // chain family
  std::string networkId;
  std::string address;  // contract / mint, or "native" for the network's coin
  std::string name;
  std::string symbol;  // proves nothing about identity
  int decimals = 0;
  std::optional<bool> custom;
  std::optional<bool> unverified;

  bool isNative() const { return address == kNativeTokenAddress; }
  friend bool operator==(const Token&, const Token&) = default;
};

// "evm:1"
std::string networkKey(std::string_view chain, std::string_view networkId);
// "evm:1:0xa0b8…" — two records are the same token exactly when their keys are equal.
std::string tokenKey(const Token& token);

}  // namespace pv::domain
