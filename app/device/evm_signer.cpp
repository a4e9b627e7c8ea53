#include "app/device/evm_signer.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/eip712.hpp"
#include "app/device/clear_sign_resolution.hpp"
#include "app/device/dashboard.hpp"
#include "app/device/eth_app_client.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

constexpr std::uint64_t kCeloChainId = 42220;

std::string pathOrDefault(const std::string& path) {
  return path.empty() ? defaultPath(domain::ChainFamily::Evm) : path;
}

}  // namespace

LedgerEvmSigner::LedgerEvmSigner(NativeTransportHub& hub, MetadataSource& metadata,
                                 MetadataConfig config, DeviceTimings timings)
    : LedgerSignerBase(hub, domain::ChainFamily::Evm, true),
      metadata_(metadata),
      config_(std::move(config)),
      timings_(timings) {}

LedgerEvmSigner::~LedgerEvmSigner() = default;

void LedgerEvmSigner::bind(std::shared_ptr<NativeLedgerTransport> transport) {
  client_ = std::make_unique<EthAppClient>(std::move(transport));
}

void LedgerEvmSigner::unbind() {
  client_.reset();
}

asio::awaitable<std::string> LedgerEvmSigner::getAddress(std::string path, domain::ChainFamily family,
                                                         bool display) {
  if (family != domain::ChainFamily::Evm)
    throw Error("LedgerEvmSigner cannot derive " + std::string(domain::familyName(family)) + " addresses");
  requireTransport();
  const std::string chosen = pathOrDefault(path);
  co_return co_await client_->getAddress(chosen, display);
}

asio::awaitable<domain::SignedResult> LedgerEvmSigner::sign(domain::SigningRequest request) {
  const std::string path = pathOrDefault(request.derivationPath);
  if (request.typedData) co_return co_await signTypedData(path, *request.typedData);
  co_return co_await signTransaction(path, std::move(request.payload));
}

asio::awaitable<domain::SignedResult> LedgerEvmSigner::signTypedData(std::string path,
                                                                     std::string typedData) {
  requireTransport();
  nlohmann::json typed = nlohmann::json::parse(typedData, nullptr, false);
  if (typed.is_discarded()) throw Error("EIP-712: typed data is not JSON");
  // Hashing checks every type and value, so malformed data fails before the device sees any.
  codec::eip712Hash(typed);

  codec::Bytes vrs;
  std::exception_ptr failure;
  std::string message;
  try {
    vrs = co_await client_->signEIP712Message(path, std::move(typed));
  } catch (const std::exception& e) {
    failure = std::current_exception();
    message = e.what();
  }
  if (failure) {
    if (message.find("6a00") != std::string::npos) {
      try {
        co_await restartApp();
      } catch (const std::exception&) {
        // The user is asked to approve again whether or not the restart went through.
      }
      throw Error("eip712ContextStuck");
    }
    if (message.find("6a80") != std::string::npos) throw Error("blindSigningRequired");
    std::rethrow_exception(failure);
  }
  domain::SignedResult result;
  result.signature.assign(vrs.begin() + 1, vrs.end());
  result.signature.push_back(vrs[0] < 27 ? static_cast<std::uint8_t>(vrs[0] + 27) : vrs[0]);
  requireTransport();
  result.signerAddress = co_await client_->getAddress(path, false);
  co_return result;
}

asio::awaitable<domain::SignedResult> LedgerEvmSigner::signTransaction(std::string path,
                                                                       codec::Bytes payload) {
  requireTransport();
  // Descriptors only let the device show more. Finding none leaves the transaction to the
  // device's own blind-signing prompt, which is how a Safe is deployed and executed at all; what
  // stops here, before any APDU, is a payload that is no unsigned transaction, or metadata that
  // names descriptors for this very call that cannot be built.
  ClearSignResolution resolution;
  try {
    resolution = co_await resolveClearSigning(payload, metadata_, config_);
  } catch (const std::exception&) {
    throw Error(kRefuseBlindSigning);
  }
  const bool celo = codec::parseEip1559(payload).tx.chainId == kCeloChainId;

  requireTransport();
  codec::Bytes vrs =
      co_await client_->signTransaction(path, std::move(payload), std::move(resolution), celo);
  domain::SignedResult result;
  result.signature.assign(vrs.begin() + 1, vrs.end());
  result.signature.push_back(static_cast<std::uint8_t>(vrs[0] & 1));
  requireTransport();
  result.signerAddress = co_await client_->getAddress(path, false);
  co_return result;
}

asio::awaitable<void> LedgerEvmSigner::reattachQuietly() {
  auto executor = co_await asio::this_coro::executor;
  for (int attempt = 0; attempt < timings_.reattachTries; ++attempt) {
    asio::steady_timer pause(executor, timings_.reattachPause);
    co_await pause.async_wait(asio::use_awaitable);
    try {
      co_await reattach();
      co_return;
    } catch (const std::exception&) {
      // The device may still be re-enumerating: try again after the next pause.
    }
  }
}

asio::awaitable<void> LedgerEvmSigner::restartApp() {
  auto transport = hub_.current();
  if (!transport) co_return;
  try {
    co_await quitApp(*transport);
  } catch (const std::exception&) {
    // The app may already have dropped the link while quitting.
  }
  co_await reattachQuietly();
  if (auto reopened = hub_.current()) {
    const std::string app = chainAppName(domain::ChainFamily::Evm);
    try {
      co_await openApp(*reopened, app);
    } catch (const std::exception&) {
      // As above: opening an app drops the link before the answer can arrive.
    }
  }
  co_await reattachQuietly();
}

}  // namespace pv::device
