/*
 * Reads the nonce out of a Safe proposal and folds two copies of a proposal into one, signer by
 * signer.
 */
#include "app/adapters/safe/safe_rules.hpp"

#include <algorithm>

#include "app/adapters/backend_ref_json.hpp"

namespace pv::adapters {

using domain::Approval;
using domain::Proposal;

std::optional<domain::UnboundedInt> SafeRules::nonceOf(const Proposal& proposal) const {
  auto ref = parseBackendRef(proposal.backendRef);
  if (!ref || !ref->contains("nonce")) return std::nullopt;
  return nonNegativeInteger((*ref)["nonce"]);
}

// Everything but the approvals comes from a. A signature already held is kept even if b has
// another; b only fills gaps and appends new signers.
Proposal SafeRules::merge(const Proposal& a, const Proposal& b) const {
  Proposal out = a;
  for (const auto& theirs : b.approvals) {
    auto mine = std::find_if(out.approvals.begin(), out.approvals.end(), [&](const Approval& x) {
      return domain::sameAddress(domain::ChainFamily::Evm, x.signer, theirs.signer);
    });
    if (mine == out.approvals.end())
      out.approvals.push_back(theirs);
    else if (!mine->signature && theirs.signature)
      mine->signature = theirs.signature;
  }
  return out;
}

}  // namespace pv::adapters
