/*
 * Registers one shared rules object per chain family with the domain.
 */
#include "app/adapters/family_rules.hpp"

#include <mutex>

#include "app/adapters/safe/safe_rules.hpp"
#include "app/adapters/squads/squads_rules.hpp"
#include "app/adapters/tron/tron_rules.hpp"

namespace pv::adapters {

void installFamilyRules() {
  static std::once_flag once;
  // Concurrent first callers wait here until the registration has finished, so none of them goes
  // on with only some families registered.
  std::call_once(once, [] {
    using domain::ChainFamily;
    domain::installFamilyRules(ChainFamily::Evm, std::make_shared<SafeRules>());
    domain::installFamilyRules(ChainFamily::Tron, std::make_shared<TronRules>());
    domain::installFamilyRules(ChainFamily::Solana, std::make_shared<SquadsRules>());
  });
}

}  // namespace pv::adapters
