/*
 * Reads and writes addresses as text, using the letter case of the hex digits as a checksum. Both
 * readers go through parseInto, which reports failure as a reason text: validateEvmAddress trims
 * first and returns that reason, while parseAddress throws it.
 */
#include "app/codec/evm/eip55.hpp"

#include <algorithm>

#include "app/codec/hex.hpp"
#include "app/codec/keccak.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::codec {
namespace {

// Returns the reason text, or nullptr when `text` is a valid address written into `out`.
const char* parseInto(std::string_view text, Address& out) {
  if (text.empty()) return kEmptyAddress;
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return kNotAnEvmAddress;
  std::string_view digits = text.substr(2);
  bool lower = false, upper = false;
  for (char c : digits) {
    if (!isHexDigit(c)) return kNotAnEvmAddress;
    lower = lower || (c >= 'a' && c <= 'f');
    upper = upper || (c >= 'A' && c <= 'F');
  }
  Bytes raw = fromHex(digits);
  std::copy(raw.begin(), raw.end(), out.begin());
  // The comparison skips "0x". On a mismatch out has already been written, so callers must go by
  // the returned reason.
  if (lower && upper && toChecksumAddress(out).compare(2, 40, digits) != 0)
    return kChecksumMismatch;
  return nullptr;
}

}  // namespace

std::string toChecksumAddress(const Address& address) {
  std::string lower = toHex(address);
  // The hash is taken over the 40 lowercase characters, not over the 20 address bytes.
  Hash256 hash = keccak256(std::string_view(lower));
  std::string out = "0x";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = lower[i];
    // Character i is paired with hex digit i of the hash: even positions take the high half of a
    // byte, odd ones the low half.
    unsigned nibble = (hash[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0f;
    out += (c >= 'a' && nibble >= 8) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

AddressCheck validateEvmAddress(std::string_view text) {
  Address address;
  if (const char* reason = parseInto(trimUnicodeSpace(text), address)) return {false, {}, reason};
  return {true, toChecksumAddress(address), {}};
}

Address parseAddress(std::string_view text) {
  Address address;
  if (const char* reason = parseInto(text, address)) throw Error(reason);
  return address;
}

std::string checksumAddress(std::string_view text) {
  return toChecksumAddress(parseAddress(text));
}

}  // namespace pv::codec
