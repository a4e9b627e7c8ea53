#pragma once
// Re-verifying a proposal that arrived from outside (a shared document or a relay envelope)
// before it may enter the local store. The sender is not trusted: the stated action must be
// exactly what the carried transaction does, the transaction must belong to this vault, and
// where signatures travel with it, one must come from a signer the local vault record lists.

#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hash256.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"
#include "base/error.hpp"

namespace pv::adapters {

// A check that could not run because chain state could not be read, as opposed to a check that
// failed: a relay pull may keep going after the one and must stop after the other.
class ChainStateUnavailableError : public Error {
 public:
  explicit ChainStateUnavailableError(const std::exception& cause);
};

// "<sentence> (possible tampering)".
Error tamperingError(std::string_view sentence);

// Completes when every check passes; otherwise fails with the first failing check's error.
// Safe and TRON proposals are verified offline; the adapters are for the families that need a
// chain read.
asio::awaitable<void> verifyImportedProposal(domain::ChainAdapters& adapters, domain::Vault vault,
                                             domain::Proposal proposal);

// The approvals the carried signatures prove, at most one per vault signer. The carried signer
// fields are never trusted.
std::vector<domain::Approval> recoverVaultApprovals(const domain::Vault& vault,
                                                    const domain::Proposal& proposal);

// Turns the Ethereum-form address that key recovery yields into the vault's address form.
using AddressMapping = std::function<std::string(const codec::Address&)>;
// The identity on EVM: the checksummed address.
std::string evmAddressForm(const codec::Address& address);
// On TRON: the base58check address whose hex form is 41 followed by the same 20 bytes.
std::string tronAddressForm(const codec::Address& address);

struct RecoveredSignature {
  codec::Address signer{};
  codec::Bytes signature;  // 65 bytes, the recovery byte 27 or 28
};

// The signer of `digest` (no message prefix), with a 65-byte signature's recovery byte 0 or 1
// read as 27 or 28; none when the text is no signature that recovers a key.
std::optional<RecoveredSignature> recoverSignature(const codec::Hash256& digest,
                                                   std::string_view signatureHex);

// Passes as soon as one signature comes from a vault signer; the threshold is enforced at
// execution. Throws the tampering error when none does.
void requireVaultSignature(const domain::Vault& vault, const codec::Hash256& digest,
                           const std::vector<std::string>& signatures,
                           const AddressMapping& mapping);

bool isVaultSigner(const domain::Vault& vault, std::string_view address);

}  // namespace pv::adapters
