// Whatever JSON the TRON encoder accepts must decode to something that encodes to the same
// bytes again.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/codec/tron/tron_transaction.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = nlohmann::json::parse(data, data + size, nullptr, false);
  if (input.is_discarded()) return 0;
  for (bool visible : {false, true}) {
    pv::codec::Bytes raw;
    try {
      raw = pv::codec::encodeTronRawData(input, visible);
    } catch (const pv::Error&) {
      continue;
    } catch (const nlohmann::json::exception&) {
      std::abort();  // JSON type errors must surface as pv::Error
    }
    nlohmann::json back;
    try {
      back = pv::codec::decodeTronRawData(raw, visible);
    } catch (const pv::Error&) {
      continue;  // e.g. a memo that is not UTF-8 in the visible form
    }
    if (pv::codec::encodeTronRawData(back, visible) != raw) std::abort();
  }
  return 0;
}
