/*
 * Decides from an advertisement whether a peripheral is a Ledger device and which name to show for
 * it. The service UUIDs are tried before the name, and comparisons ignore case because both sides
 * are lowered first.
 */
#include "host/ledger/ble_profiles.hpp"

#include <algorithm>
#include <cctype>

namespace pv::host {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const std::array<BleProfile, 3>& ledgerBleProfiles() {
  static const std::array<BleProfile, 3> kProfiles{{
      {"13d63400-2c97-0004-0000-4c6564676572", "13d63400-2c97-0004-0001-4c6564676572",
       "13d63400-2c97-0004-0002-4c6564676572"},
      {"13d63400-2c97-3004-0000-4c6564676572", "13d63400-2c97-3004-0001-4c6564676572",
       "13d63400-2c97-3004-0002-4c6564676572"},
      {"13d63400-2c97-6004-0000-4c6564676572", "13d63400-2c97-6004-0001-4c6564676572",
       "13d63400-2c97-6004-0002-4c6564676572"},
  }};
  return kProfiles;
}

bool sameUuid(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

std::optional<std::string> ledgerNameOf(const std::optional<BleAdvertisement>& ad) {
  if (!ad) return std::nullopt;
  // A known service is enough whatever the device is called; without a local name it is shown as
  // "Ledger".
  for (const auto& uuid : ad->serviceUuids) {
    for (const auto& profile : ledgerBleProfiles())
      if (sameUuid(uuid, profile.service)) return ad->localName.value_or("Ledger");
  }
  if (!ad->localName) return std::nullopt;
  const std::string name = lower(*ad->localName);
  // Only the start of the name counts, and it is returned in its own spelling: "Nano X" matches
  // "nano" and stays "Nano X".
  for (std::string_view prefix : {"ledger", "nano", "stax", "flex"})
    if (name.starts_with(prefix)) return *ad->localName;
  return std::nullopt;
}

}  // namespace pv::host
