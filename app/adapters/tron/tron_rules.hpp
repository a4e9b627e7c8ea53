#pragma once
// A TRON proposal's backendRef carries the whole transaction, signatures included: copies fold
// only when their raw bytes are identical, and the chain orders them by raw_data.timestamp.

#include "app/domain/family_rules.hpp"

namespace pv::adapters {

class TronRules final : public domain::FamilyRules {
 public:
  std::optional<domain::UnboundedInt> orderKeyOf(const domain::Proposal& proposal) const override;
  domain::Proposal merge(const domain::Proposal& base, const domain::Proposal& other) const override;
};

}  // namespace pv::adapters
