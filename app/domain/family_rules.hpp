#pragma once
// What generic proposal code must ask a chain family. A proposal's backendRef is its family's
// own format, read only by that family's folder under app/adapters/, which installs its rules
// here once at start-up. Unreadable JSON or a missing member reads as absent; only merge throws.

#include <memory>
#include <optional>

#include "app/domain/chain_family.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

class FamilyRules {
 public:
  virtual ~FamilyRules() = default;

  // Safe: the SafeTx nonce. None elsewhere.
  virtual std::optional<UnboundedInt> nonceOf(const Proposal&) const { return std::nullopt; }

  // The chain's own ordering of a proposal, where the family has one.
  virtual std::optional<UnboundedInt> orderKeyOf(const Proposal&) const { return std::nullopt; }

  // `base` with what `other` adds; ids already match. Throws pv::Error when they cannot fold.
  virtual Proposal merge(const Proposal& base, const Proposal&) const { return base; }
};

// Replaces what was installed for the family.
void installFamilyRules(ChainFamily family, std::shared_ptr<const FamilyRules> rules);
// Throws pv::Error when none was installed: a start-up that forgot a family is a fault. The
// caller holds what it got even if the rules are replaced meanwhile.
std::shared_ptr<const FamilyRules> familyRules(ChainFamily family);

// The SafeTx nonce of a Safe proposal.
std::optional<UnboundedInt> safeNonceOf(const Proposal& proposal);

// The chain's ordering of a proposal by the family its vault id names; none for Safe proposals
// and for ids that name no family.
std::optional<UnboundedInt> chainOrderKeyOf(const Proposal& proposal);

}  // namespace pv::domain
