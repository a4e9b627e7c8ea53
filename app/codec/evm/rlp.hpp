#pragma once
// Recursive Length Prefix encoding. Decoding is strict: only the one canonical encoding of an
// item is accepted, so a decoded item re-encodes to exactly the bytes it came from.

#include <vector>

#include "app/codec/bigint.hpp"
#include "app/codec/bytes.hpp"

namespace pv::codec {

struct RlpItem {
  bool isList = false;
  Bytes bytes;                 // a string item's payload
  std::vector<RlpItem> items;  // a list item's elements

  static RlpItem string(Bytes payload) { return {false, std::move(payload), {}}; }
  static RlpItem list(std::vector<RlpItem> elements) { return {true, {}, std::move(elements)}; }
  // A scalar: minimal big-endian bytes, zero as the empty string.
  static RlpItem scalar(const U256& value);

  bool operator==(const RlpItem&) const = default;
};

Bytes rlpEncode(const RlpItem& item);

// The whole input must be exactly one item. Refuses truncated input, trailing bytes, long
// forms for short payloads, a single byte below 0x80 wrapped in a prefix, lengths with leading
// zeros, and nesting deeper than 64 lists.
RlpItem rlpDecode(ByteView encoded);

// A scalar item as an integer: a string of at most 32 bytes without leading zero bytes.
U256 rlpScalar(const RlpItem& item, const char* field);

}  // namespace pv::codec
