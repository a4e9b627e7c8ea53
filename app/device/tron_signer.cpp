/*
 * Signs Tron transactions and derives addresses through a TronAppClient that lives from bind to
 * unbind. sign first asks the device which app is running, lets tronSignsByHash choose between the
 * hash command and the packet sequence, then reads the address for the same path. permissionView
 * makes the same choice without signing, so a caller can learn it beforehand.
 */
#include "app/device/tron_signer.hpp"

#include "app/codec/hex.hpp"
#include "app/device/apdu.hpp"
#include "app/device/bip32_path.hpp"
#include "app/device/dashboard.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/device/tron_app_client.hpp"
#include "app/device/tron_signing.hpp"
#include "app/core/trace.hpp"
#include "base/error.hpp"

namespace pv::device {

LedgerTronSigner::LedgerTronSigner(NativeTransportHub& hub)
    : LedgerSignerBase(hub, domain::ChainFamily::Tron, false) {}
LedgerTronSigner::~LedgerTronSigner() = default;

void LedgerTronSigner::bind(std::shared_ptr<NativeLedgerTransport> transport) {
  client_ = std::make_unique<TronAppClient>(std::move(transport));
}

void LedgerTronSigner::unbind() {
  client_.reset();
}

asio::awaitable<std::string> LedgerTronSigner::getAddress(std::string path, domain::ChainFamily family,
                                                          bool display) {
  if (family != domain::ChainFamily::Tron)
    throw Error("LedgerTronSigner cannot derive " + std::string(domain::familyName(family)) + " addresses");
  requireTransport();
  if (path.empty()) path = defaultPath(domain::ChainFamily::Tron);
  co_return co_await client_->getAddress(path, display);
}

// Queries the running app and does not open one. requireTransport stands outside the try, so its
// failure reaches the caller, while a failed query gives nullopt.
asio::awaitable<std::optional<AppAndVersion>> LedgerTronSigner::openAppQuietly() {
  auto transport = requireTransport();
  try {
    co_return co_await getAppAndVersion(*transport);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

asio::awaitable<domain::SignedResult> LedgerTronSigner::sign(domain::SigningRequest request) {
  const std::string path =
      request.derivationPath.empty() ? defaultPath(domain::ChainFamily::Tron) : request.derivationPath;
  requireTransport();
  const auto app = co_await openAppQuietly();
  // The request flag is just one input to the choice; an absent flag counts as false, and app may
  // be nullopt after a failed query.
  const bool byHash = tronSignsByHash(request.signByHash.value_or(false), app, request.payload);
  hub_.tracer()("tron sign: app=" + (app ? app->name : std::string("?")) + " " +
                (app ? app->version : std::string("?")) + " byHash=" + (byHash ? "true" : "false") +
                " raw_data_hex=" + codec::toHex(request.payload));

  const codec::Bytes serializedPath = serializePath(lenientPathElements(path));
  codec::Bytes signature;
  // The app query suspended this coroutine, so client_ may have changed since the first check. The
  // same holds after signing, before the address is read.
  requireTransport();
  if (byHash) {
    Apdu apdu = tronSignHashApdu(serializedPath, request.payload);
    signature = co_await client_->signTransactionHash(std::move(apdu));
  } else {
    std::vector<Apdu> packets = tronSignPackets(serializedPath, request.payload);
    signature = co_await client_->signTransaction(std::move(packets));
  }
  domain::SignedResult result;
  result.signature = std::move(signature);
  requireTransport();
  result.signerAddress = co_await client_->getAddress(path, false);
  co_return result;
}

asio::awaitable<std::optional<std::string>> LedgerTronSigner::permissionView(
    domain::SigningRequest request) {
  // nullopt means that signing by hash was not requested; otherwise the answer is "hash" or
  // "fields", and "fields" shows that the request will not be honoured for this app and payload.
  if (!request.signByHash.value_or(false)) co_return std::nullopt;
  std::optional<AppAndVersion> app;
  try {
    app = co_await openAppQuietly();
  } catch (const std::exception&) {
    // Without a device the view is that of an unknown app.
  }
  co_return std::string(tronSignsByHash(true, app, request.payload) ? "hash" : "fields");
}

}  // namespace pv::device
