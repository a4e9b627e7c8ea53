/*
 * Maps each transport kind to its text name and its set of host commands.
 */
#include "app/device/transport_kind.hpp"

namespace pv::device {

std::string_view kindName(TransportKind kind) {
  return kind == TransportKind::Usb ? "usb" : "ble";
}

// The match is exact and case-sensitive: "USB" gives nullopt.
std::optional<TransportKind> parseKind(std::string_view text) {
  if (text == "usb") return TransportKind::Usb;
  if (text == "ble") return TransportKind::Ble;
  return std::nullopt;
}

const KindCommands& commandsOf(TransportKind kind) {
  // Values follow the field order of KindCommands; they are all plain strings, so a swapped pair
  // would still compile. Being static, the tables can be held by reference across a co_await.
  static const KindCommands usb{"ledger_connect",  "ledger_disconnect",
                                "ledger_exchange", "ledger_usb_is_connected",
                                "ledger_list",     {"ledger_ble_disconnect"}};
  static const KindCommands ble{"ledger_ble_connect",  "ledger_ble_disconnect",
                                "ledger_ble_exchange", "ledger_ble_is_connected",
                                "ledger_ble_scan",     {"ledger_disconnect"}};
  return kind == TransportKind::Usb ? usb : ble;
}

}  // namespace pv::device
