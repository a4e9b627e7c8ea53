// Decoding never crashes, whatever decodes re-encodes to the same text, and any bytes survive
// the round trip unless their encoding is longer than the decoder accepts.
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
  // Raw bytes the other way round. Past about 2.9 KB of input the encoding outgrows what the
  // decoder accepts, and then the refusal is the right answer.
  auto encoded = pv::codec::base58Encode(pv::codec::ByteView(data, size));
  try {
    if (pv::codec::base58Decode(encoded) != pv::codec::Bytes(data, data + size)) std::abort();
  } catch (const pv::Error&) {
    if (encoded.size() <= pv::codec::kBase58MaxText) std::abort();
  }
  return 0;
}
