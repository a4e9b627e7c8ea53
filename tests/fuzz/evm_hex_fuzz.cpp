// Text decoders fed arbitrary text: hex, integers and EVM addresses never crash, and what they
// accept writes back to an equivalent text.

#include <cctype>
#include <cstdlib>
#include <string>

#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pv::codec;
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Bytes bytes = fromHex(text);
    // The expected text drops the prefix and lowers the case: "0xAB" must come back as "ab".
    std::string digits = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')
                             ? text.substr(2)
                             : text;
    for (auto& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (toHex(bytes) != digits) std::abort();
  } catch (const pv::Error&) {
  }
  try {
    // Values are compared rather than texts, since one number can be spelled in several ways.
    BigInt v = parseIntegerLiteral(text);
    if (parseBigInt(toDecimal(v)) != v) std::abort();
  } catch (const pv::Error&) {
  }
  // Outside any try block: a bad address must be reported in the result, not thrown.
  AddressCheck check = validateEvmAddress(text);
  if (check.ok) {
    // The normal form must be accepted in turn and be its own normal form.
    AddressCheck again = validateEvmAddress(check.normal);
    if (!again.ok || again.normal != check.normal) std::abort();
  } else if (check.reason.empty()) {
    std::abort();
  }
  return 0;
}
