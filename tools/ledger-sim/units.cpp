/*
 * Writes an integer amount as decimal text by cutting its digit string, so nothing is rounded.
 */
#include "tools/ledger-sim/units.hpp"

namespace pv::sim {

std::string formatUnits(const codec::U256& value, int decimals) {
  std::string digits = codec::toDecimal(value);
  if (decimals <= 0) return digits;
  const auto d = static_cast<std::size_t>(decimals);
  // Pads until one whole digit remains: "5" with 3 decimals becomes "0005", then "0.005".
  if (digits.size() <= d) digits.insert(0, d - digits.size() + 1, '0');
  std::string whole = digits.substr(0, digits.size() - d);
  std::string fraction = digits.substr(digits.size() - d);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace pv::sim
