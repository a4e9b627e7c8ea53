// Strict ABI decoding of arbitrary bytes against a few type lists (the first byte picks one):
// never crashes or over-allocates, and an accepted value encodes and decodes back to itself.

#include <cstdlib>

#include "app/codec/evm/abi.hpp"
#include "base/error.hpp"

namespace {

const std::vector<std::vector<pv::codec::AbiType>>& typeLists() {
  using pv::codec::parseAbiType;
  static const std::vector<std::vector<pv::codec::AbiType>> lists = [] {
    const std::vector<std::vector<const char*>> names = {
        {"address", "uint256"},
        {"address[]"},
        {"bytes"},
        {"string"},
        {"bool", "int8", "bytes4"},
        {"(address,bytes)[]"},
        {"uint256[][]"},
        {"string[2]", "uint64"},
        {"address[]", "uint256", "address", "bytes", "address", "address", "uint256", "address"},
        {"(uint8,(string,bool))[3]", "int256"},
    };
    std::vector<std::vector<pv::codec::AbiType>> out;
    for (const auto& list : names) {
      std::vector<pv::codec::AbiType> types;
      for (const char* n : list) types.push_back(parseAbiType(n));
      out.push_back(std::move(types));
    }
    return out;
  }();
  return lists;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pv::codec;
  if (size == 0) return 0;
  const auto& types = typeLists()[data[0] % typeLists().size()];
  std::vector<AbiValue> values;
  try {
    values = abiDecode(types, ByteView(data + 1, size - 1));
  } catch (const pv::Error&) {
    return 0;
  }
  if (abiDecode(types, abiEncode(types, values)) != values) std::abort();
  return 0;
}
