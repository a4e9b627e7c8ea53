// EIP-1559 parsing of arbitrary bytes: never crashes, and an accepted transaction serialises
// back to exactly the input, signed or unsigned as it came.

#include <cstdlib>

#include "app/codec/evm/eip1559.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pv::codec;
  ParsedEip1559 parsed;
  try {
    parsed = parseEip1559(ByteView(data, size));
  } catch (const pv::Error&) {
    return 0;
  }
  Bytes again = parsed.signature ? serializeSigned(parsed.tx, *parsed.signature)
                                 : serializeUnsigned(parsed.tx);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
