/*
 * Carries out the address and signing requests of the Ethereum app over a Ledger transport. Each
 * method takes the transport's method lock, serializes the path and sends its APDUs strictly one
 * after another. Signing is stateful on the device: descriptors or struct data go first, and the
 * answer to the final request holds the signature. Local input is turned into APDUs before the
 * first send, so bad paths or typed data fail without leaving the device in a half-finished
 * exchange.
 */
#include "app/device/eth_app_client.hpp"

#include <nlohmann/json.hpp>

#include "app/device/apdu.hpp"
#include "app/device/bip32_path.hpp"
#include "app/device/dashboard.hpp"
#include "app/device/eip712_stream.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/device/transport_errors.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

constexpr std::uint8_t kCla = 0xE0;
constexpr std::uint16_t kOk = 0x9000;

// Statuses with which the app declines a descriptor it has no use for.
const std::vector<std::uint16_t>& pluginSkips() {
  static const std::vector<std::uint16_t> v = {0x6A80, 0x6984, 0x6D00};
  return v;
}
// A shorter list than for plugins: 0x6A80 or 0x6984 on a token descriptor is not skipped.
const std::vector<std::uint16_t>& erc20Skips() {
  static const std::vector<std::uint16_t> v = {0x6D00};
  return v;
}

asio::awaitable<codec::Bytes> sendApdu(NativeLedgerTransport& t, const Apdu& a) {
  co_return co_await t.send(a.cla, a.ins, a.p1, a.p2, a.data);
}

// A descriptor the app does not take is skipped: the device then shows less, never more.
asio::awaitable<void> provide(NativeLedgerTransport& t, std::uint8_t ins, codec::Bytes data,
                              std::vector<std::uint16_t> skipped) {
  // The success status has to be in the list as well, since the list names the statuses that send
  // accepts.
  skipped.push_back(kOk);
  co_await t.send(kCla, ins, 0x00, 0x00, std::move(data), std::move(skipped));
}

}  // namespace

// The answer must hold 65 signature bytes and the two-byte status word; whatever follows the
// signature is dropped.
codec::Bytes signatureOfAnswer(const codec::Bytes& answer) {
  if (answer.size() < 65 + 2) throw Error("Ledger device: signature answer too short");
  return codec::Bytes(answer.begin(), answer.begin() + 65);
}

// Takes the path already serialized and puts it in front of the transaction. A 21-byte path and a
// 300-byte transaction make 321 bytes: a first chunk of 255 with P1 00 and a second of 66 with P1
// 80.
std::vector<Apdu> ethSignTransactionApdus(const codec::Bytes& path,
                                          const codec::Bytes& unsignedTx) {
  codec::Bytes payload = path;
  payload.insert(payload.end(), unsignedTx.begin(), unsignedTx.end());
  std::vector<Apdu> out;
  for (std::size_t at = 0; at < payload.size(); at += kMaxApduData) {
    const std::size_t n = std::min(kMaxApduData, payload.size() - at);
    Apdu a;
    a.ins = 0x04;
    a.p1 = at == 0 ? 0x00 : 0x80;
    a.data.assign(payload.begin() + at, payload.begin() + at + n);
    out.push_back(std::move(a));
  }
  return out;
}

asio::awaitable<std::string> EthAppClient::getAddress(std::string path, bool display) {
  // The lock is a local of the coroutine, so it stays held across each suspension until the method
  // returns or throws.
  auto lock = transport_->lockMethod("getAddress");
  codec::Bytes serializedPath = serializePath(lenientPathElements(path));
  const std::uint8_t p1 = display ? 0x01 : 0x00;
  auto answer = co_await transport_->send(kCla, 0x02, p1, 0x00, std::move(serializedPath));
  // key length, key, address length, address as ASCII hex; then the status word.
  const std::size_t end = answer.size() - 2;
  if (end < 1 || 1u + answer[0] >= end) throw Error("Ledger device: malformed address answer");
  // With a 65-byte key the address length is at index 66; if it says 40, the text takes indexes 67
  // to 106, and `end` must be at least 107.
  const std::size_t at = 1u + answer[0];
  const std::size_t n = answer[at];
  if (at + 1 + n > end) throw Error("Ledger device: malformed address answer");
  co_return "0x" + std::string(answer.begin() + at + 1, answer.begin() + at + 1 + n);
}

asio::awaitable<codec::Bytes> EthAppClient::signEIP712Message(std::string path,
                                                              nlohmann::json typedData) {
  auto lock = transport_->lockMethod("signEIP712Message");
  const auto definitions = eip712StructDefinitions(typedData);
  const auto implementation = eip712StructImplementation(typedData);
  codec::Bytes serializedPath = serializePath(lenientPathElements(path));
  co_await getAppAndVersion(*transport_);
  // The definitions must precede the values, which the device reads against them. The answers to
  // both are ignored; only the request after them returns the signature.
  for (const auto& a : definitions) co_await sendApdu(*transport_, a);
  for (const auto& a : implementation) co_await sendApdu(*transport_, a);
  auto answer = co_await transport_->send(kCla, 0x0C, 0x00, 0x01, std::move(serializedPath));
  co_return signatureOfAnswer(answer);
}

asio::awaitable<codec::Bytes> EthAppClient::signTransaction(std::string path,
                                                            codec::Bytes unsignedTx,
                                                            ClearSignResolution resolution,
                                                            bool celo) {
  auto lock = transport_->lockMethod("signTransaction");
  const auto chunks = ethSignTransactionApdus(serializePath(lenientPathElements(path)), unsignedTx);
  // Descriptors go out before the transaction, because the app needs them by the time it shows the
  // transaction.
  for (auto& payload : resolution.plugins)
    co_await provide(*transport_, 0x16, std::move(payload), pluginSkips());
  for (auto& plugin : resolution.externalPlugins) {
    // Payload and signature travel together as the data of one APDU.
    codec::Bytes data = plugin.payload;
    data.insert(data.end(), plugin.signature.begin(), plugin.signature.end());
    co_await provide(*transport_, 0x12, std::move(data), pluginSkips());
  }
  for (auto& token : resolution.erc20Tokens)
    co_await provide(*transport_, 0x0A, std::move(token), erc20Skips());

  codec::Bytes answer;
  bool contractDataOff = false;
  try {
    // Each answer overwrites the one before, so the last chunk's answer, which carries the
    // signature, is what remains.
    for (const auto& a : chunks) answer = co_await sendApdu(*transport_, a);
  } catch (const TransportStatusError& e) {
    // On a transaction chunk this status is reported as a missing setting in the app, although the
    // same status on a plugin descriptor is skipped. Other statuses pass on unchanged.
    if (e.statusCode() != 0x6A80) throw;
    contractDataOff = true;
  }
  if (contractDataOff) {
    if (celo) throw Error("CeloAppPleaseEnableContractData", "CeloAppPleaseEnableContractData");
    throw Error("Please enable Blind signing or Contract data in the Ethereum app Settings",
                "EthAppPleaseEnableContractData");
  }
  co_return signatureOfAnswer(answer);
}

}  // namespace pv::device
