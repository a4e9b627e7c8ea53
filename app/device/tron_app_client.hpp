#pragma once
// The Ledger Tron app's commands this product uses, on one transport, under its method lock.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/codec/bytes.hpp"

namespace pv::device {

class NativeLedgerTransport;
struct Apdu;

class TronAppClient {
 public:
  explicit TronAppClient(std::shared_ptr<NativeLedgerTransport> transport)
      : transport_(std::move(transport)) {}

  asio::awaitable<std::string> getAddress(std::string path, bool display);
  // The packets in order; the first 65 bytes of the last answer are the signature.
  asio::awaitable<codec::Bytes> signTransaction(std::vector<Apdu> packets);
  asio::awaitable<codec::Bytes> signTransactionHash(Apdu apdu);

 private:
  std::shared_ptr<NativeLedgerTransport> transport_;
};

}  // namespace pv::device
