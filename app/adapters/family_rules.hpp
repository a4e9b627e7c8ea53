#pragma once

namespace pv::adapters {

// Gives the domain each family's proposal rules; the app's start-up calls it once.
void installFamilyRules();

}  // namespace pv::adapters
