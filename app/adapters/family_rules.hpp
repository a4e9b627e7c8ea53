#pragma once

namespace pv::adapters {

// Gives the domain each family's proposal rules. The app's start-up calls it; later calls do
// nothing.
void installFamilyRules();

}  // namespace pv::adapters
