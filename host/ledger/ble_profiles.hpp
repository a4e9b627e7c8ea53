#pragma once
// Ledger's GATT profiles and the test that tells a Ledger from other advertising peripherals.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/ledger/ble_backend.hpp"

namespace pv::host {

struct BleProfile {
  std::string_view service;
  std::string_view notify;
  std::string_view write;
};

// In the order they are tried.
const std::array<BleProfile, 3>& ledgerBleProfiles();

// The name a Ledger is listed under, or nullopt when the advertisement is not a Ledger's.
std::optional<std::string> ledgerNameOf(const std::optional<BleAdvertisement>& advertisement);

bool sameUuid(std::string_view a, std::string_view b);

}  // namespace pv::host
