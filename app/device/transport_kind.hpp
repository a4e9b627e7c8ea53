#pragma once
// The two ways a Ledger is reached and the host commands of each.

#include <array>
#include <optional>
#include <string_view>

namespace pv::device {

enum class TransportKind { Usb, Ble };

std::string_view kindName(TransportKind kind);  // "usb" / "ble"
std::optional<TransportKind> parseKind(std::string_view text);

struct KindCommands {
  const char* connect;
  const char* disconnect;
  const char* exchange;
  const char* isConnected;
  const char* list;
  // Only one link, USB or Bluetooth, may be open: these drop the other kind before a connect.
  std::array<const char*, 1> releaseOthers;
};

const KindCommands& commandsOf(TransportKind kind);

}  // namespace pv::device
