#pragma once
// The Ledger Ethereum app's commands this product uses, on one transport. Every method holds
// the transport's method lock for its whole conversation.

#include <asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/codec/bytes.hpp"
#include "app/device/clear_sign_resolution.hpp"

namespace pv::device {

class NativeLedgerTransport;

class EthAppClient {
 public:
  explicit EthAppClient(std::shared_ptr<NativeLedgerTransport> transport)
      : transport_(std::move(transport)) {}

  // "0x" followed by the 40 characters the device returns.
  asio::awaitable<std::string> getAddress(std::string path, bool display);

  // Struct definitions, domain and message values, then INS 0x0C P2 01. Returns v ‖ r ‖ s.
  asio::awaitable<codec::Bytes> signEIP712Message(std::string path, nlohmann::json typedData);

  // Descriptors first, then path ‖ transaction in 255-byte chunks. Returns v ‖ r ‖ s. A 0x6A80
  // refusal of the transaction means contract data (blind signing) is off on the device.
  asio::awaitable<codec::Bytes> signTransaction(std::string path, codec::Bytes unsignedTx,
                                                ClearSignResolution resolution, bool celo);

 private:
  std::shared_ptr<NativeLedgerTransport> transport_;
};

// v ‖ r ‖ s from an answer that ends in the status word.
codec::Bytes signatureOfAnswer(const codec::Bytes& answer);

// The APDUs of INS 0x04: P1 00 on the first chunk, 0x80 on the rest.
std::vector<struct Apdu> ethSignTransactionApdus(const codec::Bytes& path,
                                                 const codec::Bytes& unsignedTx);

}  // namespace pv::device
