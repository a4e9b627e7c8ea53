/*
 * Checks incoming proposals against the local vault record and recovers who signed them. The
 * vault's chain picks the route: Safe and TRON proposals go to their envelope checks, Solana ones
 * to the chain adapter. The signature helpers turn a digest and hex text into an address, map it
 * to the vault's own form and look it up among the vault's signers.
 */
#include "app/adapters/proposal_verification.hpp"

#include <algorithm>

#include "app/adapters/safe/safe_verification.hpp"
#include "app/adapters/tron/tron_verification.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/domain/chain_family.hpp"

namespace pv::adapters {

using domain::ChainFamily;
using domain::Proposal;
using domain::Vault;

ChainStateUnavailableError::ChainStateUnavailableError(const std::exception& cause)
    : Error("Proposal could not be verified against chain state", "ChainStateUnavailableError") {
  withCause(cause);
}

Error tamperingError(std::string_view sentence) {
  return Error(std::string(sentence) + " (possible tampering)");
}

asio::awaitable<void> verifyImportedProposal(domain::ChainAdapters& adapters,
                                             Vault vault, Proposal proposal) {
  if (proposal.vaultId != vault.id)
    throw tamperingError("Proposal is addressed to a different vault");
  const auto family = domain::tryChainFamily(vault.chain);
  // An unknown chain also differs from Evm here, so a cancel on it gets this error and not the
  // unsupported-chain one below.
  if (domain::isCancel(proposal.action) && family != ChainFamily::Evm)
    throw tamperingError("Only a Safe vault can cancel a nonce");
  if (!family) throw Error("Unsupported chain \"" + vault.chain + "\" for an imported proposal");
  switch (*family) {
    case ChainFamily::Evm:
      safe::verifySafeEnvelope(vault, proposal, /*requireSignature=*/true);
      co_return;
    case ChainFamily::Tron:
      tron::verifyTronEnvelope(vault, proposal);
      co_return;
    case ChainFamily::Solana: {
      // The transaction lives on chain; the adapter's read failures arrive as
      // ChainStateUnavailableError.
      domain::ChainAdapter* squads = nullptr;
      // Only the lookup is guarded. Without a Solana adapter the pointer stays null and control
      // reaches the final throw, while errors from verifyOnChain pass through to the caller.
      try {
        squads = &adapters.adapterFor(ChainFamily::Solana);
      } catch (const Error&) {
      }
      if (!squads) break;
      co_await squads->verifyOnChain(vault, proposal);
      co_return;
    }
  }
  throw Error("Proposal cannot be verified against chain state");
}

std::vector<domain::Approval> recoverVaultApprovals(const Vault& vault, const Proposal& proposal) {
  const auto family = domain::tryChainFamily(vault.chain);
  if (family == ChainFamily::Evm) return safe::recoverSafeApprovals(vault, proposal);
  if (family == ChainFamily::Tron) return tron::recoverTronApprovals(vault, proposal);
  // Squads approvals live on chain and come back with the adapter's sync.
  return {};
}

std::string evmAddressForm(const codec::Address& address) {
  return codec::toChecksumAddress(address);
}

std::string tronAddressForm(const codec::Address& address) {
  return codec::tronAddressToBase58(codec::tronAddressFromEvm(address));
}

std::optional<RecoveredSignature> recoverSignature(const codec::Hash256& digest,
                                                   std::string_view signatureHex) {
  // A signature ending in 0 becomes 27 and one ending in 1 becomes 28; 27 and 28 stay as they are.
  // The adjusted bytes are returned along with the signer.
  RecoveredSignature out;
  try {
    out.signature = codec::fromHex(signatureHex);
    // Some signers write the recovery id as 0/1 where the chain expects 27/28.
    if (out.signature.size() == 65 && out.signature[64] <= 1) out.signature[64] += 27;
    out.signer = codec::recoverAddress(digest, out.signature);
  } catch (const Error&) {
    return std::nullopt;
  }
  return out;
}

void requireVaultSignature(const Vault& vault, const codec::Hash256& digest,
                           const std::vector<std::string>& signatures,
                           const AddressMapping& mapping) {
  // Unreadable signatures and those of strangers are skipped, so one bad entry does not spoil a
  // good one. An empty list falls through to the throw.
  for (const auto& signature : signatures) {
    auto recovered = recoverSignature(digest, signature);
    if (recovered && isVaultSigner(vault, mapping(recovered->signer))) return;
  }
  throw tamperingError("Envelope carries no signature from a signer of this vault");
}

bool isVaultSigner(const Vault& vault, std::string_view address) {
  return std::any_of(vault.signers.begin(), vault.signers.end(), [&](const auto& signer) {
    // The comparison is left to the chain's own address rules, since address forms differ between
    // families.
    return domain::sameAddress(vault.chain, signer.address, address);
  });
}

}  // namespace pv::adapters
