/*
 * Tracks BlueZ devices from listings and signals, and works out which of them advertised during
 * the current scan. Properties collect in devices_ at any time, while seen_ grows just between
 * begin() and end(); found() lists devices that are in both and belong to this adapter. The class
 * takes no lock, so callers must serialise access.
 */
#include "host/ledger/bluez_discovery.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace pv::host {
namespace {

// Properties BlueZ sets from advertising reports. Their change while we discover means the
// device just advertised; a value they still hold from earlier means nothing.
constexpr std::array<std::string_view, 7> kAdvertised = {
    "RSSI",    "ManufacturerData", "ServiceData",    "UUIDs",
    "TxPower", "AdvertisingFlags", "AdvertisingData"};

template <class T>
const T* valueOf(const BluezProperties& props, const char* name) {
  const auto it = props.find(name);
  return it == props.end() ? nullptr : std::get_if<T>(&it->second);
}

}  // namespace

void BluezDiscovery::begin() {
  active_ = true;
  seen_.clear();
}

void BluezDiscovery::end() {
  active_ = false;
  seen_.clear();
}

void BluezDiscovery::snapshot(std::map<std::string, BluezProperties> devices) {
  // seen_ stays untouched: being in BlueZ's tree does not prove that a device was heard.
  devices_ = std::move(devices);
}

void BluezDiscovery::added(const std::string& path, BluezProperties properties) {
  devices_[path] = std::move(properties);
  if (active_) seen_.insert(path);
}

void BluezDiscovery::changed(const std::string& path, const BluezProperties& changed,
                             const std::vector<std::string>& invalidated) {
  // A change for an unknown path creates an entry, which found() skips until the Adapter property
  // is known.
  auto& props = devices_[path];
  for (const auto& [name, value] : changed) props[name] = value;
  for (const auto& name : invalidated) props.erase(name);
  if (!active_) return;
  // Losing RSSI drops the device, but a signal that also changes, say, ServiceData puts it back
  // below, as it still advertised.
  if (std::find(invalidated.begin(), invalidated.end(), "RSSI") != invalidated.end())
    seen_.erase(path);
  const bool advertised =
      std::any_of(kAdvertised.begin(), kAdvertised.end(),
                  [&](std::string_view n) { return changed.count(std::string(n)) > 0; });
  if (advertised) seen_.insert(path);
}

void BluezDiscovery::removed(const std::string& path) {
  devices_.erase(path);
  seen_.erase(path);
}

std::vector<BluezFound> BluezDiscovery::found() const {
  std::vector<BluezFound> out;
  for (const auto& [path, props] : devices_) {
    const auto* adapter = valueOf<std::string>(props, "Adapter");
    if (!adapter || *adapter != adapter_) continue;
    if (!seen_.count(path)) continue;
    BluezFound f;
    f.path = path;
    const auto* address = valueOf<std::string>(props, "Address");
    // Without an Address the object path stands in, so the device still has an id.
    f.address = address ? *address : path;
    if (const auto* name = valueOf<std::string>(props, "Name")) f.advertisement.localName = *name;
    if (const auto* uuids = valueOf<std::vector<std::string>>(props, "UUIDs"))
      f.advertisement.serviceUuids = *uuids;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace pv::host
