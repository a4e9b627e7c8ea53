/*
 * Talks to the Solana app in two locked calls, one for the public key and one for a signature over
 * a message. Both build APDUs and pass them through the private send, which handles the status
 * word and strips it. The public methods take the method lock and send does not, so one lock
 * covers a whole run of pieces.
 */
#include "app/device/solana_app_client.hpp"

#include "app/device/apdu.hpp"
#include "app/device/bip32_path.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

constexpr std::uint8_t kP2More = 0x02;
constexpr std::uint8_t kP2Extend = 0x01;

const std::vector<std::uint16_t>& accepted() {
  static const std::vector<std::uint16_t> v = {0x9000, 0x6808};
  return v;
}

}  // namespace

std::vector<Apdu> solanaSignApdus(const codec::Bytes& serializedPath, codec::ByteView message) {
  codec::Bytes payload{0x01};
  payload.insert(payload.end(), serializedPath.begin(), serializedPath.end());
  payload.insert(payload.end(), message.begin(), message.end());
  std::vector<Apdu> out;
  std::uint8_t p2 = 0;
  std::size_t at = 0;
  // With a 255-byte limit, a 600-byte payload goes out as 255 bytes with P2 0x02, 255 with 0x03
  // and 90 with 0x01. The strict comparison leaves a full final piece to the code after the loop,
  // so 510 bytes make two pieces and no empty third.
  while (payload.size() - at > kMaxApduData) {
    Apdu a;
    a.ins = 0x06;
    a.p1 = 0x01;
    a.p2 = p2 | kP2More;
    a.data.assign(payload.begin() + at, payload.begin() + at + kMaxApduData);
    out.push_back(std::move(a));
    at += kMaxApduData;
    p2 |= kP2Extend;
  }
  Apdu last;
  last.ins = 0x06;
  last.p1 = 0x01;
  last.p2 = p2;
  last.data.assign(payload.begin() + at, payload.end());
  out.push_back(std::move(last));
  return out;
}

asio::awaitable<codec::Bytes> SolanaAppClient::send(Apdu a) {
  auto answer = co_await transport_->send(a.cla, a.ins, a.p1, a.p2, std::move(a.data), accepted());
  // 0x6808 is on the accepted list so that the transport returns it and this more helpful error
  // can replace the general status error.
  if (answer[answer.size() - 2] == 0x68 && answer[answer.size() - 1] == 0x08)
    throw Error(kSolanaBlindSignature);
  co_return codec::Bytes(answer.begin(), answer.end() - 2);
}

asio::awaitable<codec::Bytes> SolanaAppClient::getAddress(std::string path, bool display) {
  auto lock = transport_->lockMethod("getAddress");
  Apdu a;
  a.ins = 0x05;
  a.p1 = display ? 0x01 : 0x00;
  a.data = serializePath(solanaPathElements(path));
  auto key = co_await send(std::move(a));
  if (key.size() != 32) throw Error("Ledger device: expected a 32-byte public key");
  co_return key;
}

asio::awaitable<codec::Bytes> SolanaAppClient::signTransaction(std::string path,
                                                               codec::Bytes message) {
  auto lock = transport_->lockMethod("signTransaction");
  auto apdus = solanaSignApdus(serializePath(solanaPathElements(path)), message);
  codec::Bytes signature;
  // Each answer overwrites the one before, so the length check below applies to the last piece's
  // answer.
  for (auto& a : apdus) signature = co_await send(std::move(a));
  if (signature.size() != 64) throw Error("Ledger device: expected a 64-byte signature");
  co_return signature;
}

}  // namespace pv::device
