/*
 * Keeps one shared rules object per chain family behind a mutex and sends questions about a
 * proposal to the right one. A family's rules must be installed before anything asks for them,
 * since familyRules throws on an empty slot.
 */
#include "app/domain/family_rules.hpp"

#include <array>
#include <mutex>

#include "base/error.hpp"

namespace pv::domain {
namespace {

struct Installed {
  std::mutex mutex;
  // Indexed by the enum's numeric value, so a fourth family needs a larger array.
  std::array<std::shared_ptr<const FamilyRules>, 3> byFamily;
};

Installed& installed() {
  // Built on first use, so rules can be installed however early the call comes.
  static Installed rules;
  return rules;
}

}  // namespace

void installFamilyRules(ChainFamily family, std::shared_ptr<const FamilyRules> rules) {
  auto& all = installed();
  std::lock_guard lock(all.mutex);
  all.byFamily[static_cast<std::size_t>(family)] = std::move(rules);
}

std::shared_ptr<const FamilyRules> familyRules(ChainFamily family) {
  auto& all = installed();
  std::lock_guard lock(all.mutex);
  auto rules = all.byFamily[static_cast<std::size_t>(family)];
  if (!rules) throw Error("no proposal rules installed for " + std::string(familyName(family)));
  return rules;
}

std::optional<UnboundedInt> safeNonceOf(const Proposal& proposal) {
  // Asks the EVM rules without looking at the proposal's vault id.
  return familyRules(ChainFamily::Evm)->nonceOf(proposal);
}

std::optional<UnboundedInt> chainOrderKeyOf(const Proposal& proposal) {
  const auto family = familyOfVaultId(proposal.vaultId);
  if (!family) return std::nullopt;
  return familyRules(*family)->orderKeyOf(proposal);
}

}  // namespace pv::domain
