#pragma once
// Binding a TRON proposal's stated action to the transaction it carries. Runs on every proposal
// that arrives from a cosigner, and in the adapter on every transaction it builds before anything
// is shown for signing: neither the cosigner nor the node that helped build it is trusted, and
// for a permission update the device shows only the hash.
//
// `tx` is a transaction in the node's JSON form: txID, raw_data, raw_data_hex, signature,
// visible. The decoded raw_data is read only after it has been shown to encode to the signed
// bytes. Every failure is a tampering error.

#include <string>
#include <string_view>
#include <vector>

#include "app/adapters/backend_ref_json.hpp"
#include "app/domain/action.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::adapters::tron {

// The first contract of raw_data (null when there is none) does what the action states, from
// the vault's account.
void checkTronContract(const domain::Vault& vault, const domain::Action& action,
                       const Json& contract);

// `kind` is "owner" or "active". The permission's keys, counted by their weight, are exactly
// the expected addresses (order ignored, duplicates counted), and its threshold is the expected
// one.
void checkPermissionSet(std::string_view kind, const Json& permission,
                        const std::vector<std::string>& expectedBase58, int expectedThreshold);

// A transaction the adapter built for `action`: raw_data encodes to raw_data_hex and hashes to
// txID, and its contract does what the action states.
void checkBuiltTronTransaction(const domain::Vault& vault, const domain::Action& action,
                               const Json& tx);

// The permission update that turns `account` into a vault of `signers` at `threshold`.
void checkBuiltPermissionUpdate(const Json& tx, const std::string& account,
                                const std::vector<std::string>& signers, int threshold);

// An incoming proposal: a readable transaction whose txID is the hash of its bytes and the
// proposal id, whose decoded fields encode to those bytes, whose contract does what the action
// states, and which carries a signature of a vault signer.
void verifyTronEnvelope(const domain::Vault& vault, const domain::Proposal& proposal);

// One approval per vault signer whose signature recovers over txID, in carried order, with
// `at` 0 and no signature of its own (the signatures stay in the transaction). Empty when the
// backendRef is unreadable or carries no txID.
std::vector<domain::Approval> recoverTronApprovals(const domain::Vault& vault,
                                                   const domain::Proposal& proposal);

}  // namespace pv::adapters::tron
