#pragma once
// The Ledger Solana app's commands this product uses, on one transport, under its method lock.
// Every command accepts 0x6808 and turns it into the blind-signature hint.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/codec/bytes.hpp"

namespace pv::device {

class NativeLedgerTransport;
struct Apdu;

inline constexpr char kSolanaBlindSignature[] =
    "Missing a parameter. Try enabling blind signature in the app";

// INS 0x06 P1 01 over 0x01 ‖ path ‖ message: one APDU with P2 00 up to 255 bytes, else 255-byte
// pieces with P2 0x02 first, 0x03 in the middle, 0x01 last.
std::vector<Apdu> solanaSignApdus(const codec::Bytes& serializedPath, codec::ByteView message);

class SolanaAppClient {
 public:
  explicit SolanaAppClient(std::shared_ptr<NativeLedgerTransport> transport)
      : transport_(std::move(transport)) {}

  asio::awaitable<codec::Bytes> getAddress(std::string path, bool display);  // 32-byte key
  asio::awaitable<codec::Bytes> signTransaction(std::string path, codec::Bytes message);

 private:
  asio::awaitable<codec::Bytes> send(Apdu apdu);
  std::shared_ptr<NativeLedgerTransport> transport_;
};

}  // namespace pv::device
