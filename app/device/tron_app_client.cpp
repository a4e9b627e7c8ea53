/*
 * Runs the Tron app's address and signing commands, each under the transport's method lock for its
 * whole duration. Answers arrive with the two-byte status word still attached, so the parsing here
 * has to leave it out.
 */
#include "app/device/tron_app_client.hpp"

#include "app/device/apdu.hpp"
#include "app/device/bip32_path.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

codec::Bytes firstSignature(const codec::Bytes& answer) {
  // 65 signature bytes plus the status word make 67 the shortest usable answer. An empty packet
  // list also ends here, since its answer stays empty.
  if (answer.size() < 65 + 2) throw Error("Ledger device: signature answer too short");
  return codec::Bytes(answer.begin(), answer.begin() + 65);
}

}  // namespace

asio::awaitable<std::string> TronAppClient::getAddress(std::string path, bool display) {
  auto lock = transport_->lockMethod("getAddress");
  codec::Bytes serializedPath = serializePath(lenientPathElements(path));
  const std::uint8_t p1 = display ? 0x01 : 0x00;
  auto answer = co_await transport_->send(0xE0, 0x02, p1, 0x00, std::move(serializedPath));
  const std::size_t end = answer.size() - 2;
  // The answer holds two length-prefixed fields, and the second is the address. With a first
  // length of 65 and an address length of 34, at is 66 and the text covers bytes 67 to 100, so end
  // must be at least 101.
  if (end < 1 || 1u + answer[0] >= end) throw Error("Ledger device: malformed address answer");
  const std::size_t at = 1u + answer[0];
  const std::size_t n = answer[at];
  if (at + 1 + n > end) throw Error("Ledger device: malformed address answer");
  co_return std::string(answer.begin() + at + 1, answer.begin() + at + 1 + n);
}

asio::awaitable<codec::Bytes> TronAppClient::signTransaction(std::vector<Apdu> packets) {
  auto lock = transport_->lockMethod("signTransaction");
  codec::Bytes answer;
  for (auto& p : packets)
    answer = co_await transport_->send(p.cla, p.ins, p.p1, p.p2, std::move(p.data));
  co_return firstSignature(answer);
}

asio::awaitable<codec::Bytes> TronAppClient::signTransactionHash(Apdu apdu) {
  auto lock = transport_->lockMethod("signTransactionHash");
  auto answer =
      co_await transport_->send(apdu.cla, apdu.ins, apdu.p1, apdu.p2, std::move(apdu.data));
  co_return firstSignature(answer);
}

}  // namespace pv::device
