#pragma once
// A Squads proposal lives on chain: its backendRef names the transaction index the multisig
// gave it, which is also its order. Votes are on chain, so copies have nothing to fold.

#include "app/domain/family_rules.hpp"

namespace pv::adapters {

class SquadsRules final : public domain::FamilyRules {
 public:
  std::optional<domain::UnboundedInt> orderKeyOf(const domain::Proposal& proposal) const override;
};

}  // namespace pv::adapters
