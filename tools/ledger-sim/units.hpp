#pragma once
// Amounts as the device screens show them.

#include <string>

#include "app/codec/bigint.hpp"

namespace pv::sim {

// 1500000000000000000 with 18 decimals → "1.5"; trailing zeros dropped.
std::string formatUnits(const codec::U256& value, int decimals);

}  // namespace pv::sim
