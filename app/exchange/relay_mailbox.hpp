#pragma once
// How envelopes are named on the relay. Every cosigner computes the same names from what they
// hold, so the names carry nothing the relay could not already see.

#include <string>
#include <string_view>

#include "app/domain/vault.hpp"

namespace pv::exchange {

// SHA-256 of "<chain>:<networkId>:<address>" as 64 lower-case hex digits. The address is taken
// exactly as stored: cosigners who wrote it in another letter case meet in another mailbox.
std::string mailboxId(const domain::Vault& vault);
// The first 32 hex digits of SHA-256 of the proposal id.
std::string proposalKey(std::string_view proposalId);
// The first 16 hex digits of SHA-256 of the document text.
std::string envelopeHash(std::string_view document);

}  // namespace pv::exchange
