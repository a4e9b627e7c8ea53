/*
 * Registers the Ledger commands with the dispatcher and connects them to one USB and one Bluetooth
 * LE transport. A handler reads its JSON arguments at once, then returns a coroutine that does the
 * work and gives the result as JSON. Blocking transport calls run on a thread of their own; the
 * USB exchange is awaited directly because it already is a coroutine. The handlers share ownership
 * of the transports, but the transports refer to objects inside HostState, which must outlive
 * them.
 */
#include "host/ledger_commands.hpp"

#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "host/host_state.hpp"
#include "host/ledger/ble_transport.hpp"
#include "base/own_thread.hpp"
#include "host/ledger/usb_transport.hpp"

namespace pv::host {
namespace {

using nlohmann::json;

std::optional<std::string> optionalText(const json& args, const char* key) {
  const auto it = args.find(key);
  // A missing key and an explicit null both mean no id was given; a value that is not a string
  // throws.
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

template <class Device>
json devicesJson(const std::vector<Device>& devices) {
  // Starts as an array, so that no devices gives [] and not null.
  json out = json::array();
  for (const auto& d : devices) out.push_back({{"id", d.id}, {"name", d.name}});
  return out;
}

template <class Work>
asio::awaitable<json> onThread(Work work) {
  co_return co_await onOwnThread(std::move(work));
}

// Both parameters are taken by value: the coroutine's frame then keeps the transport alive while
// the exchange is suspended.
asio::awaitable<json> usbExchange(std::shared_ptr<UsbTransport> usb, std::string apduHex) {
  co_return json(co_await usb->exchange(std::move(apduHex)));
}

}  // namespace

void installLedgerCommands(Dispatcher& d, HostState& state, LedgerBackends backends) {
  // Each backend is filled in separately, so a caller may pass one of its own and get the real
  // other.
  if (!backends.hid) backends.hid = makeHidapiBackend();
  if (!backends.ble) backends.ble = makeBluezBackend();
  auto& ble = state.get<BleState>();
  {
    std::lock_guard lock(ble.mutex);
    // The Bluetooth transport is given no backend of its own, only this state, so the central is
    // put there before any command is registered.
    ble.central = backends.ble;
  }
  auto usb =
      std::make_shared<UsbTransport>(backends.hid, state.get<LedgerState>(), backends.usbTimeouts);
  auto bt = std::make_shared<BleTransport>(ble, backends.bleTimeouts);

  // Each body hands its arguments to a coroutine by value: nothing it uses lives in the lambda.
  d.implementAsync("ledger_list",
                   [usb](json) { return onThread([usb] { return devicesJson(usb->list()); }); });
  d.implementAsync("ledger_connect", [usb](json args) {
    return onThread([usb, id = optionalText(args, "deviceId")] { return json(usb->connect(id)); });
  });
  d.implementAsync("ledger_exchange", [usb](json args) {
    // The argument is required: at() throws when it is missing, before any coroutine starts.
    return usbExchange(usb, args.at("apduHex").get<std::string>());
  });
  d.implementAsync("ledger_disconnect", [usb](json) {
    return onThread([usb] {
      usb->disconnect();
      // A command without a result answers with JSON null.
      return json(nullptr);
    });
  });
  d.implementAsync("ledger_usb_is_connected",
                   [usb](json) { return onThread([usb] { return json(usb->isConnected()); }); });

  d.implementAsync("ledger_ble_scan",
                   [bt](json) { return onThread([bt] { return devicesJson(bt->scan()); }); });
  d.implementAsync("ledger_ble_connect", [bt](json args) {
    return onThread([bt, id = optionalText(args, "deviceId")] { return json(bt->connect(id)); });
  });
  d.implementAsync("ledger_ble_exchange", [bt](json args) {
    return onThread(
        [bt, apdu = args.at("apduHex").get<std::string>()] { return json(bt->exchange(apdu)); });
  });
  d.implementAsync("ledger_ble_disconnect", [bt](json) {
    return onThread([bt] {
      bt->disconnect();
      return json(nullptr);
    });
  });
  d.implementAsync("ledger_ble_is_connected",
                   [bt](json) { return onThread([bt] { return json(bt->isConnected()); }); });
  d.implementAsync("ledger_ble_reconnect",
                   [bt](json) { return onThread([bt] { return json(bt->reconnect()); }); });
}

}  // namespace pv::host
