/*
 * Gives the page its device operations: listing, connecting, disconnecting, forgetting and showing
 * an address. Live connections go through the device session or the supervisor, raw listings go
 * straight to the host by command name, and remembered Bluetooth devices are read from and written
 * to the persisted state. The two view functions turn the current device and notices into the JSON
 * the page receives.
 */
#include <nlohmann/json.hpp>

#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/core/invoke.hpp"
#include "app/core/persisted_state.hpp"
#include "app/device/current_device.hpp"
#include "app/device/device_session.hpp"
#include "app/device/device_supervisor.hpp"
#include "app/domain/chain_family.hpp"
#include "base/error.hpp"

namespace pv::api {

using nlohmann::json;

namespace {

// A transport that cannot list (no Bluetooth adapter, no USB access) answers its error text and
// leaves the other transport's list standing.
asio::awaitable<json> listOn(app::Invoker& invoker, std::string command) {
  json out;
  try {
    auto devices = co_await invoker.invoke(command);
    out["devices"] = std::move(devices);
  } catch (const std::exception& e) {
    // `devices` stays an array on failure too, so the page can iterate it either way and tell a
    // failure by the presence of `error`.
    out["devices"] = json::array();
    out["error"] = e.what();
  }
  co_return out;
}

// Throws on an unknown name, so a handler that calls it first stops before any device is touched.
device::TransportKind kindArg(const json& args) {
  const auto kind = device::parseKind(args["kind"].get<std::string>());
  if (!kind) throw Error("kind must be \"usb\" or \"ble\"");
  return *kind;
}

}  // namespace

// Works on one shared snapshot of a const device, so all the fields belong to the same connection
// even if the current device changes meanwhile.
json deviceView(const device::CurrentDeviceStore::Snapshot& current) {
  if (!current) return nullptr;
  json out;
  out["kind"] = std::string(device::kindName(current->kind));
  out["deviceId"] = current->deviceId;
  out["deviceName"] = current->deviceName;
  out["appVersion"] = current->appVersion;
  return out;
}

json noticeView(const device::Notice& notice) {
  json out;
  out["kind"] = notice.tone == device::Notice::Tone::Error ? "error"
                : notice.tone == device::Notice::Tone::Success ? "ok"
                                                               : "info";
  // A notice without a key leaves out both `key` and `params`, while `prefix` and `text` are sent
  // in either case.
  if (!notice.key.empty()) {
    out["key"] = notice.key;
    json params = json::object();
    for (const auto& [name, value] : notice.params) params[name] = value;
    out["params"] = std::move(params);
  }
  out["prefix"] = notice.prefix;
  out["text"] = notice.text;
  return out;
}

// The handlers keep references to the invoker, state, session and supervisor, so these have to
// outlive the registered operations.
void registerDeviceOperations(PageApi& api, app::Invoker& invoker, app::PersistedState& state,
                              device::DeviceSession& devices, device::DeviceSupervisor& supervisor) {
  // The connected Ledger's account for the family, shown on the device to be confirmed there.
  api.add("devices.address", {{"family", ArgType::Text}}, [&devices](json a) -> asio::awaitable<json> {
    const auto family = domain::tryChainFamily(a["family"].get<std::string>());
    // An unknown family is refused here, before the device is asked for anything.
    if (!family) throw Error("family must be \"evm\", \"tron\" or \"solana\"");
    std::string defaultPath;
    auto address = co_await devices.deriveAddress(*family, std::move(defaultPath), true);
    co_return json{{"address", address}};
  });

  // The sidebar's control: the last Ledger again, else the only one found; several found are
  // offered for the user to pick (connected with devices.connect).
  api.add("devices.quickConnect", {}, [&supervisor](json) -> asio::awaitable<json> {
    const auto outcome = co_await supervisor.quickConnect();
    json choices = json::array();
    for (const auto& c : outcome.choices)
      choices.push_back({{"kind", std::string(device::kindName(c.kind))}, {"id", c.id}, {"shownId", c.shownId}, {"name", c.name}});
    co_return json{{"connected", outcome.connected}, {"choices", std::move(choices)}};
  });
  api.add("devices.list", {}, [&invoker](json) -> asio::awaitable<json> {
    // g++ 12: no literals into a coroutine's string parameter, no temporaries across co_await.
    const std::string usbCommand = "ledger_list", bleCommand = "ledger_ble_scan";
    // The transports are asked one after the other: the Bluetooth scan starts once the USB listing
    // has answered. With no Bluetooth adapter the reply still has the USB list, and `ble` holds an
    // empty list with the error text.
    auto usb = co_await listOn(invoker, usbCommand);
    auto ble = co_await listOn(invoker, bleCommand);
    json out;
    out["usb"] = std::move(usb);
    out["ble"] = std::move(ble);
    co_return out;
  });
  // The Devices screen's lists; a failure is the transport's own text.
  api.add("devices.usb", {}, [&invoker](json) -> asio::awaitable<json> {
    auto devices = co_await invoker.invoke("ledger_list");
    co_return devices;
  });
  api.add("devices.scan", {}, [&invoker](json) -> asio::awaitable<json> {
    auto devices = co_await invoker.invoke("ledger_ble_scan");
    co_return devices;
  });
  api.add("devices.known", {}, [&state](json) -> asio::awaitable<json> {
    json out = json::array();
    // Before the state is loaded this answers an empty list, whereas devices.forget throws,
    // because it writes the list back.
    if (!state.loaded()) co_return out;
    for (const auto& entry : state.list(app::keys::kBleDevices))
      if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) out.push_back(entry);
    co_return out;
  });
  api.add("devices.current", {}, [&devices](json) -> asio::awaitable<json> {
    co_return deviceView(devices.current().get());
  });
  // Shows its outcome as a notice; answers whether it connected.
  api.add("devices.connect", {{"kind", ArgType::Text}, {"id", ArgType::Text}, {"name", ArgType::Text}},
          [&devices](json a) -> asio::awaitable<json> {
            const auto kind = kindArg(a);
            device::DeviceEntry entry{a["id"].get<std::string>(), a["name"].get<std::string>()};
            const bool connected = co_await devices.connectDevice(kind, std::move(entry));
            co_return connected;
          });
  api.add("devices.disconnect", {}, [&devices](json) -> asio::awaitable<json> {
    co_await devices.disconnectAll();
    co_return nullptr;
  });
  api.add("devices.forget", {{"id", ArgType::Text}}, [&state](json a) -> asio::awaitable<json> {
    if (!state.loaded()) throw Error("Devices are not loaded yet");
    const auto id = a["id"].get<std::string>();
    json kept = json::array();
    // Copies every entry except those with this id, so duplicates go together and an unknown id
    // leaves the list as it was. Entries that are not objects are kept.
    for (const auto& entry : state.list(app::keys::kBleDevices))
      if (!entry.is_object() || entry.value("id", "") != id) kept.push_back(entry);
    // Only the remembered list is rewritten; the device session is not asked to disconnect.
    state.writeJson(app::keys::kBleDevices, kept);
    co_return nullptr;
  });
}

}  // namespace pv::api
