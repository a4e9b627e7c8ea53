/*
 * Names relay entries by the SHA-256 hex digest of their text, whole for a mailbox and cut to a
 * prefix for a proposal or an envelope.
 */
#include "app/exchange/relay_mailbox.hpp"

#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"

namespace pv::exchange {
namespace {

std::string sha256Hex(std::string_view text) {
  return codec::toHex(codec::sha256(text));
}

}  // namespace

std::string mailboxId(const domain::Vault& vault) {
  return sha256Hex(vault.chain + ":" + vault.networkId + ":" + vault.address);
}

std::string proposalKey(std::string_view proposalId) {
  // 32 hex digits keep 16 bytes of the digest.
  return sha256Hex(proposalId).substr(0, 32);
}

std::string envelopeHash(std::string_view document) {
  return sha256Hex(document).substr(0, 16);
}

}  // namespace pv::exchange
