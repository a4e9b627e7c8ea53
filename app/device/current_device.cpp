/*
 * Keeps the selected device in memory as an immutable snapshot and mirrors each selection to
 * persisted state. set stores the selection first, then replaces the snapshot and notifies
 * listeners; clear affects memory and listeners only, so lastConnection can still offer the device
 * later.
 */
#include "app/device/current_device.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/core/persisted_state.hpp"

namespace pv::device {

CurrentDeviceStore::CurrentDeviceStore(app::PersistedState& state) : state_(state) {}
CurrentDeviceStore::~CurrentDeviceStore() = default;

void CurrentDeviceStore::set(CurrentDevice device) {
  // Must precede the move on the next line. If storing throws, the current snapshot stays and no
  // listener is called.
  remember(device);
  current_ = std::make_shared<const CurrentDevice>(std::move(device));
  listeners_.notify(current_);
}

// Listeners receive a null snapshot and must handle it.
void CurrentDeviceStore::clear() {
  current_.reset();
  listeners_.notify(current_);
}

void CurrentDeviceStore::remember(const CurrentDevice& device) {
  nlohmann::json last = nlohmann::json::object();
  last["kind"] = std::string(kindName(device.kind));
  last["deviceId"] = device.deviceId;
  last["deviceName"] = device.deviceName;
  state_.writeJson(app::keys::kLastConnection, last);
  if (device.kind != TransportKind::Ble || device.deviceId.empty()) return;

  nlohmann::json known = state_.list(app::keys::kBleDevices);
  // A known id ends the function, so the name and pairing time from its first selection are kept.
  for (const auto& entry : known)
    if (entry.is_object() && entry.value("id", "") == device.deviceId) return;
  nlohmann::json entry = nlohmann::json::object();
  entry["id"] = device.deviceId;
  entry["name"] = device.deviceName.empty() ? std::string("Ledger") : device.deviceName;
  entry["pairedAt"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  known.push_back(std::move(entry));
  state_.writeJson(app::keys::kBleDevices, known);
}

// The kind is required and must parse; a missing or non-string id or name merely stays empty.
std::optional<LastConnection> CurrentDeviceStore::lastConnection() const {
  auto stored = state_.optionalObject(app::keys::kLastConnection);
  if (!stored || !stored->is_object()) return std::nullopt;
  const auto& j = *stored;
  if (!j.contains("kind") || !j["kind"].is_string()) return std::nullopt;
  auto kind = parseKind(j["kind"].get<std::string>());
  if (!kind) return std::nullopt;
  LastConnection last;
  last.kind = *kind;
  if (j.contains("deviceId") && j["deviceId"].is_string())
    last.deviceId = j["deviceId"].get<std::string>();
  if (j.contains("deviceName") && j["deviceName"].is_string())
    last.deviceName = j["deviceName"].get<std::string>();
  return last;
}

}  // namespace pv::device
