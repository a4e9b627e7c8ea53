#pragma once
// What the three Ledger signers share: opening the device through the hub, reading the open
// app, closing, reattaching after the device re-enumerated, and rebuilding the app client when
// the current transport is a new object.

#include <memory>
#include <string>

#include "app/device/chain_signer.hpp"
#include "app/device/native_transport_hub.hpp"

namespace pv::device {

class LedgerSignerBase : public ChainSigner {
 public:
  asio::awaitable<ConnectInfo> connect(TransportKind kind,
                                       std::optional<std::string> deviceId) override;
  asio::awaitable<void> disconnect() override;
  std::shared_ptr<NativeLedgerTransport> getTransport() override { return hub_.current(); }
  asio::awaitable<void> reattach() override;

 protected:
  LedgerSignerBase(NativeTransportHub& hub, domain::ChainFamily family, bool traceConnect)
      : hub_(hub), family_(family), traceConnect_(traceConnect) {}

  // The current transport; "Ledger not connected" without one. Rebinds the app client when the
  // transport changed since it was built.
  std::shared_ptr<NativeLedgerTransport> requireTransport();
  virtual void bind(std::shared_ptr<NativeLedgerTransport> transport) = 0;
  virtual void unbind() = 0;

  NativeTransportHub& hub_;
  domain::ChainFamily family_;

 private:
  bool traceConnect_;
  void bound(const std::shared_ptr<NativeLedgerTransport>& transport);
  std::weak_ptr<NativeLedgerTransport> boundTo_;
};

}  // namespace pv::device
