/*
 * Builds the text keys by which networks and tokens are compared.
 */
#include "app/domain/token.hpp"

namespace pv::domain {

std::string networkKey(std::string_view chain, std::string_view networkId) {
  std::string key(chain);
  key += ':';
  key += networkId;
  return key;
}

std::string tokenKey(const Token& token) {
  std::string key = networkKey(token.chain, token.networkId);
  key += ':';
  // Lowercases ASCII letters only, independent of locale, so checksummed and plain hex spellings
  // give one key.
  for (char c : token.address) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

}  // namespace pv::domain
