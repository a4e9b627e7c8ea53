#pragma once
// Binding a Safe proposal's stated action to the SafeTx it carries. Runs on every proposal that
// arrives from a cosigner, and in the adapter before anything is shown for signing: whoever wrote
// the document may state one thing and carry another, and the device shows only the hash.

#include <optional>
#include <vector>

#include "app/adapters/safe/safe_backend_ref.hpp"
#include "app/codec/hash256.hpp"
#include "app/domain/action.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::adapters::safe {

// The SafeTx hash recomputed from the vault and the carried call alone, when it equals the
// carried safeTxHash (in any letter case); none when it differs or a carried field is malformed.
// Throws pv::Error when the vault record itself is malformed.
std::optional<codec::Hash256> matchingSafeTxHash(const domain::Vault& vault,
                                                 const SafeBackendRef& ref);

// Throws the tampering error unless the carried call does exactly what the action states (for a
// cancel, also at the stated nonce).
void checkSafeAction(const domain::Vault& vault, const domain::Action& action,
                     const SafeBackendRef& ref);

// A readable backendRef, its digest, the proposal id, the action; with requireSignature also a
// vault signer's signature among the carried approvals. Throws the first failure's tampering
// error.
void verifySafeEnvelope(const domain::Vault& vault, const domain::Proposal& proposal,
                        bool requireSignature);

// One approval per vault signer whose signature recovers over the carried safeTxHash, in carried
// order: the signer checksummed, the carried time, the signature with its recovery byte as
// 27/28. Empty when the backendRef is unreadable or carries no safeTxHash.
std::vector<domain::Approval> recoverSafeApprovals(const domain::Vault& vault,
                                                   const domain::Proposal& proposal);

}  // namespace pv::adapters::safe
