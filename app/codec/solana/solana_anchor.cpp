/*
 * Derives discriminators by hashing a namespace prefix joined to a name and keeping the first
 * eight digest bytes. The name is hashed exactly as given, so another case or spelling gives
 * another discriminator.
 */
#include "app/codec/solana/solana_anchor.hpp"

#include <algorithm>
#include <string>

#include "app/codec/sha256.hpp"

namespace pv::codec {
namespace {

AnchorDiscriminator prefixHash(std::string_view prefix, std::string_view name) {
  std::string text(prefix);
  text += name;
  auto digest = sha256(std::string_view(text));
  AnchorDiscriminator out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

}  // namespace

AnchorDiscriminator anchorInstructionDiscriminator(std::string_view snakeCaseName) {
  return prefixHash("global:", snakeCaseName);
}

AnchorDiscriminator anchorAccountDiscriminator(std::string_view typeName) {
  return prefixHash("account:", typeName);
}

}  // namespace pv::codec
