#include <nlohmann/json.hpp>

#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/core/invoke.hpp"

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
    out["devices"] = json::array();
    out["error"] = e.what();
  }
  co_return out;
}

}  // namespace

void registerDeviceOperations(PageApi& api, app::Invoker& invoker) {
  api.add("devices.list", {}, [&invoker](json) -> asio::awaitable<json> {
    // g++ 12: no literals into a coroutine's string parameter, no temporaries across co_await.
    const std::string usbCommand = "ledger_list", bleCommand = "ledger_ble_scan";
    auto usb = co_await listOn(invoker, usbCommand);
    auto ble = co_await listOn(invoker, bleCommand);
    json out;
    out["usb"] = std::move(usb);
    out["ble"] = std::move(ble);
    co_return out;
  });
}

}  // namespace pv::api
