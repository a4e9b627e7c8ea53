#pragma once
// The one total order of proposals every device agrees on: the chain's own order where the
// backendRef carries one, then creation time, then id.

#include <compare>
#include <optional>

#include "app/domain/proposal.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

std::strong_ordering compareProposalOrder(const Proposal& a, const Proposal& b);
// The same with the chain order keys already read (chainOrderKeyOf), for loops over a list.
std::strong_ordering compareProposalOrder(const Proposal& a,
                                          const std::optional<UnboundedInt>& keyA,
                                          const Proposal& b,
                                          const std::optional<UnboundedInt>& keyB);

inline bool sortsLater(const Proposal& a, const Proposal& b) {
  return compareProposalOrder(a, b) > 0;
}

}  // namespace pv::domain
