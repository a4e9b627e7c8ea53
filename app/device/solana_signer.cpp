/*
 * Signs Solana payloads and derives addresses through a SolanaAppClient that lives from bind to
 * unbind. Both operations require a transport before touching client_, and fall back to the
 * family's default path when none is given.
 */
#include "app/device/solana_signer.hpp"

#include "app/codec/base58.hpp"
#include "app/device/solana_app_client.hpp"
#include "base/error.hpp"

namespace pv::device {

LedgerSolanaSigner::LedgerSolanaSigner(NativeTransportHub& hub)
    : LedgerSignerBase(hub, domain::ChainFamily::Solana, false) {}
// Defined here because the header merely forward-declares SolanaAppClient, and unique_ptr needs
// the complete type to delete it.
LedgerSolanaSigner::~LedgerSolanaSigner() = default;

void LedgerSolanaSigner::bind(std::shared_ptr<NativeLedgerTransport> transport) {
  client_ = std::make_unique<SolanaAppClient>(std::move(transport));
}

void LedgerSolanaSigner::unbind() {
  client_.reset();
}

asio::awaitable<std::string> LedgerSolanaSigner::getAddress(std::string path, domain::ChainFamily family,
                                                            bool display) {
  if (family != domain::ChainFamily::Solana)
    throw Error("LedgerSolanaSigner cannot derive " + std::string(domain::familyName(family)) + " addresses");
  requireTransport();
  if (path.empty()) path = defaultPath(domain::ChainFamily::Solana);
  auto key = co_await client_->getAddress(path, display);
  co_return codec::base58Encode(key);
}

asio::awaitable<domain::SignedResult> LedgerSolanaSigner::sign(domain::SigningRequest request) {
  const std::string path =
      request.derivationPath.empty() ? defaultPath(domain::ChainFamily::Solana) : request.derivationPath;
  requireTransport();
  domain::SignedResult result;
  result.signature = co_await client_->signTransaction(path, std::move(request.payload));
  // client_ may have been rebound or reset while the signature was awaited, so the transport is
  // required again before its next use.
  requireTransport();
  // Same path as the signature, without display, so the reported address belongs to the signing
  // key.
  auto key = co_await client_->getAddress(path, false);
  result.signerAddress = codec::base58Encode(key);
  co_return result;
}

}  // namespace pv::device
