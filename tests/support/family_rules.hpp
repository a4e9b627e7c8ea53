#pragma once
// Domain code asks each family's rules through the registry the app fills at start-up; a test
// binary that includes this fills it the same way, once.

#include "app/adapters/family_rules.hpp"

namespace pv::test {

inline const bool kFamilyRulesInstalled = (adapters::installFamilyRules(), true);

}  // namespace pv::test
