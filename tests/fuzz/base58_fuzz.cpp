// Decoding never crashes, and whatever decodes re-encodes to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/codec/base58.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto bytes = pv::codec::base58Decode(text);
    if (pv::codec::base58Encode(bytes) != text) std::abort();
  } catch (const pv::Error&) {
  }
  try {
    auto payload = pv::codec::base58CheckDecode(text);
    if (pv::codec::base58CheckEncode(payload) != text) std::abort();
  } catch (const pv::Error&) {
  }
  try {
    auto address = pv::codec::parseTronAddress(text);
    pv::codec::tronAddressToBase58(address);
  } catch (const pv::Error&) {
  }
  // Raw bytes the other way round.
  auto encoded = pv::codec::base58Encode(pv::codec::ByteView(data, size));
  if (pv::codec::base58Decode(encoded) != pv::codec::Bytes(data, data + size)) std::abort();
  return 0;
}
