/*
 * Ranks two proposals by chain key, creation time and id, moving to the next criterion only when
 * the previous one does not decide. The short overload reads both keys and hands over to the long
 * one.
 */
#include "app/domain/proposal_order.hpp"

#include "app/domain/family_rules.hpp"

namespace pv::domain {

std::strong_ordering compareProposalOrder(const Proposal& a,
                                          const std::optional<UnboundedInt>& keyA,
                                          const Proposal& b,
                                          const std::optional<UnboundedInt>& keyB) {
  // With keys 7 and 9 the first sorts earlier even if it was created later. If either key is
  // missing or both are equal, creation time decides.
  if (keyA && keyB && *keyA != *keyB) return *keyA <=> *keyB;
  if (a.createdAt != b.createdAt) return a.createdAt <=> b.createdAt;
  // Ids are ASCII (hex, base58, UUID), where byte order is character-code order.
  int c = a.id.compare(b.id);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compareProposalOrder(const Proposal& a, const Proposal& b) {
  return compareProposalOrder(a, chainOrderKeyOf(a), b, chainOrderKeyOf(b));
}

}  // namespace pv::domain
