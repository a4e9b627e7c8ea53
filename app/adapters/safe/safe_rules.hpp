#pragma once
// A Safe proposal's backendRef holds the SafeTx with its nonce; approvals are off-chain
// signatures, folded by signer.

#include "app/domain/family_rules.hpp"

namespace pv::adapters {

class SafeRules final : public domain::FamilyRules {
 public:
  std::optional<domain::UnboundedInt> nonceOf(const domain::Proposal& proposal) const override;
  domain::Proposal merge(const domain::Proposal& base, const domain::Proposal& other) const override;
};

}  // namespace pv::adapters
