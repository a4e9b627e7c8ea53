#pragma once
// The `tron` chain signer: addresses and transaction signatures from the Tron app, field by
// field wherever the app can show the fields.

#include <memory>
#include <optional>
#include <string>

#include "app/device/ledger_signer_base.hpp"

namespace pv::device {

class TronAppClient;

class LedgerTronSigner final : public LedgerSignerBase {
 public:
  explicit LedgerTronSigner(NativeTransportHub& hub);
  ~LedgerTronSigner() override;

  asio::awaitable<std::string> getAddress(std::string path, domain::ChainFamily family,
                                          bool display) override;
  asio::awaitable<domain::SignedResult> sign(domain::SigningRequest request) override;

  // What the device will show for this request: none without `signByHash`, else "hash" or
  // "fields". The flows pick their device hint from it.
  asio::awaitable<std::optional<std::string>> permissionView(domain::SigningRequest request);

 private:
  void bind(std::shared_ptr<NativeLedgerTransport> transport) override;
  void unbind() override;
  asio::awaitable<std::optional<struct AppAndVersion>> openAppQuietly();

  std::unique_ptr<TronAppClient> client_;
};

}  // namespace pv::device
