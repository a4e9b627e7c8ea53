/*
 * Wraps the device-level commands as single exchanges over the transport and decodes the app name
 * and version answer. Send errors pass through to the caller.
 */
#include "app/device/dashboard.hpp"

#include "app/device/native_ledger_transport.hpp"
#include "base/error.hpp"

namespace pv::device {

AppAndVersion parseAppAndVersion(codec::ByteView answer) {
  // The status word is not part of the answer's fields.
  const std::size_t end = answer.size() >= 2 ? answer.size() - 2 : 0;
  auto fail = [] { return Error("Ledger device: malformed app name and version answer"); };
  // Skips the format byte unchecked. For "BOLOS" and "1.0.0" the answer is 15 bytes and end is 13:
  // the name fills 2 to 6, its successor at 7 is the version length, and the version fills 8 to
  // 12.
  std::size_t i = 1;
  if (i >= end) throw fail();
  std::size_t n = answer[i++];
  if (i + n > end) throw fail();
  AppAndVersion out;
  out.name.assign(answer.begin() + i, answer.begin() + i + n);
  i += n;
  if (i >= end) throw fail();
  std::size_t m = answer[i++];
  if (i + m > end) throw fail();
  out.version.assign(answer.begin() + i, answer.begin() + i + m);
  return out;
}

asio::awaitable<AppAndVersion> getAppAndVersion(NativeLedgerTransport& transport) {
  auto answer = co_await transport.send(0xB0, 0x01, 0x00, 0x00);
  co_return parseAppAndVersion(answer);
}

asio::awaitable<void> quitApp(NativeLedgerTransport& transport) {
  co_await transport.send(0xB0, 0xA7, 0x00, 0x00);
}

asio::awaitable<void> openApp(NativeLedgerTransport& transport, std::string name) {
  codec::Bytes data(name.begin(), name.end());
  co_await transport.send(0xE0, 0xD8, 0x00, 0x00, std::move(data));
}

}  // namespace pv::device
