#pragma once
// The `solana` chain signer: public keys and message signatures from the Solana app.

#include <memory>
#include <string>

#include "app/device/ledger_signer_base.hpp"

namespace pv::device {

class SolanaAppClient;

class LedgerSolanaSigner final : public LedgerSignerBase {
 public:
  explicit LedgerSolanaSigner(NativeTransportHub& hub);
  ~LedgerSolanaSigner() override;

  asio::awaitable<std::string> getAddress(std::string path, domain::ChainFamily family,
                                          bool display) override;
  asio::awaitable<domain::SignedResult> sign(domain::SigningRequest request) override;

 private:
  void bind(std::shared_ptr<NativeLedgerTransport> transport) override;
  void unbind() override;

  std::unique_ptr<SolanaAppClient> client_;
};

}  // namespace pv::device
