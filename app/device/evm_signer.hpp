#pragma once
// The `evm` chain signer: addresses, EIP-712 typed data sent field by field, and EIP-1559
// transactions with whatever clear-signing descriptors Ledger publishes for them.

#include <memory>

#include "app/device/device_timings.hpp"
#include "app/device/ledger_signer_base.hpp"
#include "app/device/metadata_source.hpp"

namespace pv::device {

class EthAppClient;

// A payload that is no unsigned transaction, or descriptors that were found but cannot be built.
inline constexpr char kRefuseBlindSigning[] =
    "This transaction cannot be clear-signed on the device. Refusing to blind-sign.";

class LedgerEvmSigner final : public LedgerSignerBase {
 public:
  LedgerEvmSigner(NativeTransportHub& hub, MetadataSource& metadata, MetadataConfig config = {},
                  DeviceTimings timings = {});
  ~LedgerEvmSigner() override;

  asio::awaitable<std::string> getAddress(std::string path, domain::ChainFamily family,
                                          bool display) override;
  asio::awaitable<domain::SignedResult> sign(domain::SigningRequest request) override;

  // Quit the app and open it again: the one way to drop an EIP-712 session the app still holds.
  asio::awaitable<void> restartApp();

 private:
  void bind(std::shared_ptr<NativeLedgerTransport> transport) override;
  void unbind() override;
  asio::awaitable<domain::SignedResult> signTypedData(std::string path, std::string typedData);
  asio::awaitable<domain::SignedResult> signTransaction(std::string path, codec::Bytes payload);
  asio::awaitable<void> reattachQuietly();

  MetadataSource& metadata_;
  MetadataConfig config_;
  DeviceTimings timings_;
  std::unique_ptr<EthAppClient> client_;
};

}  // namespace pv::device
