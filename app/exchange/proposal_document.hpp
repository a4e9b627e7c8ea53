#pragma once
// The proposal exchange document: {"pellamvault":1,"proposal":{…}}, written compactly, passed
// between cosigners by hand (clipboard, file) and through the relay. Whatever arrives this way is
// untrusted: it enters the local store only through importProposalDocument, which verifies it
// against the receiver's own vault record (and, for Squads, chain state).

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/token.hpp"
#include "app/domain/vault.hpp"

namespace pv::exchange {

inline constexpr const char* kNotAProposalFile = "Not a valid PellamVault proposal file";
inline constexpr const char* kUnsupportedVersion = "Unsupported proposal file version";
inline constexpr const char* kMalformedAmount = "Malformed amount in proposal file";

// The receiver's record of a token with the same token key, if it tracks one.
using FindLocalToken = std::function<std::optional<domain::Token>(const domain::Token&)>;

// Pure: the same proposal always gives the same text, so its hash names the document.
std::string serializeProposalDocument(const domain::Proposal& proposal);

// Parse, version check, verification, approvals rebuilt from the carried signatures, state reset
// to pending and the token replaced by the receiver's record (or marked unverified). The first
// failure ends the import with its message; nothing is stored either way.
asio::awaitable<domain::Proposal> importProposalDocument(std::string text, domain::Vault vault,
                                                         FindLocalToken findLocalToken,
                                                         domain::ChainAdapters& adapters);

// The `proposal.id` member of a document as far as it can be read, for log lines about a
// document that was refused.
std::optional<std::string> documentProposalId(std::string_view text);

}  // namespace pv::exchange
