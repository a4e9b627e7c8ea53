/*
 * Takes a Squads proposal's order from the transaction index in its backendRef; an unreadable
 * reference yields no key.
 */
#include "app/adapters/squads/squads_rules.hpp"

#include "app/adapters/backend_ref_json.hpp"

namespace pv::adapters {

std::optional<domain::UnboundedInt> SquadsRules::orderKeyOf(const domain::Proposal& proposal) const {
  auto ref = parseBackendRef(proposal.backendRef);
  if (!ref) return std::nullopt;
  return nonNegativeInteger(member(*ref, "transactionIndex"));
}

}  // namespace pv::adapters
