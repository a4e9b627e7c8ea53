// Any bytes the TRON decoder accepts must encode back to exactly those bytes: otherwise the
// JSON a reviewer sees would not be what gets signed.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/codec/tron/tron_protobuf.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pv::codec::ByteView raw(data, size);
  pv::codec::tronFieldSizeRuleHolds(raw);
  for (bool visible : {false, true}) {
    nlohmann::json decoded;
    try {
      decoded = pv::codec::decodeTronRawData(raw, visible);
    } catch (const pv::Error&) {
      continue;
    }
    decoded.dump();  // must be valid UTF-8 throughout
    if (pv::codec::encodeTronRawData(decoded, visible) != pv::codec::Bytes(data, data + size))
      std::abort();
  }
  return 0;
}
