#pragma once
// The tracked tokens of each network: the built-in list, then the user's custom tokens, never
// two with the same token key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/token.hpp"

namespace pv::domain {

// The built-in tokens of one network, in table order.
std::vector<Token> defaultTokens(std::string_view networkId);
// The default token with the same token key, if any.
std::optional<Token> defaultTokenFor(const Token& token);

// The user's own tokens of every network, in the order added, kept in the stored document.
class CustomTokens {
 public:
  using Read = std::function<std::optional<std::string>()>;  // the stored JSON text
  using Write = std::function<void(std::string)>;
  CustomTokens(Read read, Write write) : read_(std::move(read)), write_(std::move(write)) {}

  // Re-reads the stored list; unreadable counts as empty, unreadable entries are left out.
  void load();
  const std::vector<Token>& list() const { return tokens_; }

  void add(Token token);            // appended with custom set, then saved
  void remove(const Token& token);  // every entry with its token key, then saved

 private:
  void save();
  Read read_;
  Write write_;
  std::vector<Token> tokens_;
};

// Defaults of the network, then its custom tokens whose key is not already listed.
std::vector<Token> trackedTokens(std::string_view networkId, const std::vector<Token>& custom);

// The tracked token with the same token key as the one asked about.
std::function<std::optional<Token>(const Token&)> trackedTokenLookup(
    std::string_view networkId, const std::vector<Token>& custom);

}  // namespace pv::domain
