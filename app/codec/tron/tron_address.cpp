/*
 * Converts TRON addresses between base58check, hex and raw bytes. Text is first decoded to bytes
 * and then passed through checked, which alone enforces the length and prefix; the two writers run
 * the same check before encoding. Decoder errors are rethrown with a common prefix, so the caller
 * learns that an address was at fault.
 */
#include "app/codec/tron/tron_address.hpp"

#include <algorithm>

#include "app/codec/base58.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

TronAddress checked(ByteView bytes) {
  if (bytes.size() != 21)
    throw Error("TRON address must be 21 bytes, got " + std::to_string(bytes.size()));
  if (bytes[0] != kTronAddressPrefix) throw Error("TRON address must start with byte 0x41");
  TronAddress out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

TronAddress tronAddressFromBase58(std::string_view text) {
  Bytes payload;
  try {
    payload = base58CheckDecode(text);
  } catch (const Error& e) {
    throw Error(std::string("invalid TRON address: ") + e.what());
  }
  return checked(payload);
}

TronAddress tronAddressFromHex(std::string_view text) {
  Bytes bytes;
  try {
    bytes = fromHex(text);
  } catch (const Error& e) {
    throw Error(std::string("invalid TRON address: ") + e.what());
  }
  return checked(bytes);
}

TronAddress parseTronAddress(std::string_view text) {
  // Length decides the form: 21 bytes make 42 hex digits, or 44 characters with 0x, while
  // base58check of 21 bytes plus a 4-byte checksum takes 34.
  bool hexForm = text.size() == 42 || (text.size() == 44 && (text[1] == 'x' || text[1] == 'X'));
  return hexForm ? tronAddressFromHex(text) : tronAddressFromBase58(text);
}

TronAddress tronAddressFromEvm(ByteView evmAddress) {
  if (evmAddress.size() != 20)
    throw Error("Ethereum address must be 20 bytes, got " + std::to_string(evmAddress.size()));
  TronAddress out;
  // Only the prefix is added; the 20 bytes stay as they are.
  out[0] = kTronAddressPrefix;
  std::copy(evmAddress.begin(), evmAddress.end(), out.begin() + 1);
  return out;
}

std::string tronAddressToBase58(ByteView address) {
  return base58CheckEncode(checked(address));
}

std::string tronAddressToHex(ByteView address) {
  return toHex(checked(address));
}

bool isTronBase58Address(std::string_view text) {
  try {
    tronAddressFromBase58(text);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace pv::codec
