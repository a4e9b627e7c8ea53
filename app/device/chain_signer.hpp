#pragma once
// One signer per chain family, each talking to its Ledger app over the current transport.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "app/device/transport_kind.hpp"
#include "app/domain/adapter_records.hpp"
#include "app/domain/chain_family.hpp"

namespace pv::device {

class NativeLedgerTransport;

struct ConnectInfo {
  std::string model = "Ledger";
  TransportKind transport = TransportKind::Usb;
  std::string appVersion;  // "<app name> <app version>"
  std::string deviceId;
};

class ChainSigner {
 public:
  virtual ~ChainSigner() = default;
  virtual asio::awaitable<ConnectInfo> connect(TransportKind kind,
                                               std::optional<std::string> deviceId) = 0;
  // Never fails: a link the host could not close cleanly is dropped all the same.
  virtual asio::awaitable<void> disconnect() = 0;
  // An empty path means the family's default path.
  virtual asio::awaitable<std::string> getAddress(std::string path, domain::ChainFamily family,
                                                  bool display) = 0;
  virtual asio::awaitable<domain::SignedResult> sign(domain::SigningRequest request) = 0;
  virtual std::shared_ptr<NativeLedgerTransport> getTransport() = 0;
  virtual asio::awaitable<void> reattach() = 0;
};

// Chain app names on the device and default derivation paths, by family.
std::string chainAppName(domain::ChainFamily family);
std::string defaultPath(domain::ChainFamily family);

}  // namespace pv::device
