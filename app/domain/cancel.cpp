/*
 * Finds, recognises and offers cancels by matching nonces within one vault. A cancel carries its
 * nonce in its action, while its target's nonce is read from backendRef; the two are compared as
 * integers, not as text. offerCancel checks the target, then fetches the queue, and builds only
 * when findOpenCancel has no match.
 */
#include "app/domain/cancel.hpp"

#include "app/domain/family_rules.hpp"
#include "app/domain/chain_family.hpp"
#include "base/error.hpp"

namespace pv::domain {
namespace {

// Also empty when the nonce text does not parse, so such a cancel matches nothing.
std::optional<UnboundedInt> cancelNonce(const Proposal& p) {
  const auto* cancel = std::get_if<CancelAction>(&p.action);
  if (!cancel) return std::nullopt;
  return UnboundedInt::tryFromDecimal(cancel->nonce);
}

}  // namespace

std::optional<Proposal> findOpenCancel(const std::vector<Proposal>& proposals,
                                       const std::string& vaultId, const UnboundedInt& nonce) {
  for (const auto& p : proposals) {
    if (p.vaultId != vaultId || !isOpen(p)) continue;
    if (auto n = cancelNonce(p); n && *n == nonce) return p;
  }
  return std::nullopt;
}

bool isCancelledByNonce(const Proposal& proposal, const std::vector<Proposal>& proposals) {
  if (familyOfVaultId(proposal.vaultId) != ChainFamily::Evm || proposal.state != ProposalState::Rejected ||
      isCancel(proposal.action))
    return false;
  auto nonce = safeNonceOf(proposal);
  if (!nonce) return false;
  for (const auto& p : proposals) {
    if (p.vaultId != proposal.vaultId || p.state != ProposalState::Executed) continue;
    // An ordinary executed proposal with the same nonce does not count, because cancelNonce is
    // empty for it.
    if (auto n = cancelNonce(p); n && *n == *nonce) return true;
  }
  return false;
}

asio::awaitable<CancelOffer> offerCancel(Vault vault, Proposal target, ChainAdapter& adapter,
                                         QueueProvider queue) {
  auto nonce = safeNonceOf(target);
  if (vault.chain != kEvm || !isOpen(target) || isCancel(target.action) || !nonce)
    throw Error("Only an open Safe proposal that is not itself a cancel can be cancelled");
  std::vector<Proposal> assembled = co_await queue();
  if (auto existing = findOpenCancel(assembled, vault.id, *nonce))
    co_return CancelOffer{std::move(*existing), false};
  // Named, not converted in the call: GCC 12 copies a converted temporary argument of a
  // co_await'ed coroutine bitwise and frees it twice.
  Action cancel = CancelAction{nonce->decimal()};
  // The adapter gets the same list that was just searched, so the search and the build work from
  // one view of the queue.
  Proposal built = co_await adapter.buildProposal(vault, std::move(cancel), assembled);
  co_return CancelOffer{std::move(built), true};
}

}  // namespace pv::domain
