// RLP decoding of arbitrary bytes: never crashes, and whatever it accepts is canonical, so
// encoding it again gives back exactly the input.

#include <cstdlib>

#include "app/codec/evm/rlp.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pv::codec::ByteView input(data, size);
  pv::codec::RlpItem item;
  try {
    item = pv::codec::rlpDecode(input);
  } catch (const pv::Error&) {
    return 0;
  }
  pv::codec::Bytes again = pv::codec::rlpEncode(item);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
