/*
 * Keeps a signer's app client tied to the hub's current transport. connect and reattach bind as
 * soon as they obtain a transport, while requireTransport compares and rebinds on demand, so a
 * signer calls it before each conversation in case the transport was replaced meanwhile.
 * disconnect undoes the binding before it closes the link.
 */
#include "app/device/ledger_signer_base.hpp"

#include "app/device/dashboard.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/core/trace.hpp"
#include "base/error.hpp"

namespace pv::device {

// The name serves twice: openApp sends it to the device and the error messages show it to the
// user.
std::string chainAppName(domain::ChainFamily family) {
  switch (family) {
    case domain::ChainFamily::Evm: return "Ethereum";
    case domain::ChainFamily::Tron: return "Tron";
    case domain::ChainFamily::Solana: return "Solana";
  }
  throw Error("unknown chain family");
}

std::string defaultPath(domain::ChainFamily family) {
  switch (family) {
    case domain::ChainFamily::Evm: return "44'/60'/0'/0/0";
    case domain::ChainFamily::Tron: return "44'/195'/0'/0/0";
    case domain::ChainFamily::Solana: return "44'/501'/0'";
  }
  throw Error("unknown chain family");
}

std::shared_ptr<NativeLedgerTransport> LedgerSignerBase::requireTransport() {
  auto transport = hub_.current();
  if (!transport) throw Error("Ledger not connected");
  // An expired boundTo_ locks to null and so differs from the live transport, which forces a
  // rebind even if the new object reuses the old address.
  if (boundTo_.lock() != transport) bound(transport);
  return transport;
}

void LedgerSignerBase::bound(const std::shared_ptr<NativeLedgerTransport>& transport) {
  // Recorded only after bind succeeds; if it throws, the next requireTransport tries again.
  bind(transport);
  boundTo_ = transport;
}

asio::awaitable<ConnectInfo> LedgerSignerBase::connect(TransportKind kind,
                                                       std::optional<std::string> deviceId) {
  auto transport = co_await hub_.acquire(kind, std::move(deviceId));
  bound(transport);
  AppAndVersion app = co_await getAppAndVersion(*transport);
  if (traceConnect_)
    hub_.tracer()("connected: " + app.name + " " + app.version + " over " +
                  std::string(kindName(kind)));
  ConnectInfo info;
  info.transport = kind;
  info.appVersion = app.name + " " + app.version;
  info.deviceId = transport->deviceId();
  co_return info;
}

asio::awaitable<void> LedgerSignerBase::disconnect() {
  // Taken before unbind, which may drop the client's reference, so the transport lives until close
  // has finished.
  auto transport = hub_.current();
  unbind();
  boundTo_.reset();
  if (!transport) co_return;
  try {
    co_await transport->close();
  } catch (const std::exception&) {
    // The transport is no longer current whatever the host answered: a link that would not
    // close cleanly is gone for us all the same.
  }
}

asio::awaitable<void> LedgerSignerBase::reattach() {
  // A failure here propagates before anything is rebound; LedgerEvmSigner::reattachQuietly relies
  // on the exception to pause and retry.
  auto transport = co_await hub_.reacquire();
  bound(transport);
}

}  // namespace pv::device
