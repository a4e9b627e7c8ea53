#pragma once
// The device's own commands, answered by the dashboard and by every app: which app is open, quit
// it, open another.

#include <asio/awaitable.hpp>
#include <string>

#include "app/codec/bytes.hpp"

namespace pv::device {

class NativeLedgerTransport;

inline constexpr char kDashboardName[] = "BOLOS";

struct AppAndVersion {
  std::string name;
  std::string version;
};

// Format byte, name length, name, version length, version; the rest is ignored.
AppAndVersion parseAppAndVersion(codec::ByteView answer);

asio::awaitable<AppAndVersion> getAppAndVersion(NativeLedgerTransport& transport);
asio::awaitable<void> quitApp(NativeLedgerTransport& transport);
// Fails with the status error for 0x6807 when the app is not installed.
asio::awaitable<void> openApp(NativeLedgerTransport& transport, std::string name);

}  // namespace pv::device
