/*
 * Turns trees of items into RLP bytes and back. Encoding recurses bottom-up, because a list's
 * header states the size of its payload and so can only be written once the children are encoded.
 * Decoding is a single forward pass: nested calls share one cursor, and each gets the end of the
 * enclosing list as its limit. After the outermost item the cursor must stand at the end of the
 * input. Malformed input is reported by throwing Error.
 */
#include "app/codec/evm/rlp.hpp"

#include "base/error.hpp"

namespace pv::codec {
namespace {

constexpr int kMaxDepth = 64;

// Up to 55, the length is folded into the prefix byte; beyond that, the prefix says how many
// big-endian length bytes follow. A 1024-byte string gives be = 04 00, so the header is b9 04 00.
void appendLength(Bytes& out, std::size_t length, std::uint8_t shortBase, std::uint8_t longBase) {
  if (length <= 55) {
    out.push_back(static_cast<std::uint8_t>(shortBase + length));
    return;
  }
  Bytes be;
  for (std::size_t v = length; v > 0; v >>= 8) be.insert(be.begin(), static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(longBase + be.size()));
  out.insert(out.end(), be.begin(), be.end());
}

void encodeInto(const RlpItem& item, Bytes& out) {
  if (!item.isList) {
    // A byte below 0x80 is its own encoding. The empty string does not match and becomes the lone
    // prefix 0x80.
    if (item.bytes.size() == 1 && item.bytes[0] < 0x80) {
      out.push_back(item.bytes[0]);
      return;
    }
    appendLength(out, item.bytes.size(), 0x80, 0xb7);
    out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    return;
  }
  Bytes payload;
  for (const auto& child : item.items) encodeInto(child, payload);
  appendLength(out, payload.size(), 0xc0, 0xf7);
  out.insert(out.end(), payload.begin(), payload.end());
}

[[noreturn]] void fail(const std::string& what) {
  throw Error("invalid RLP: " + what);
}

class Decoder {
 public:
  explicit Decoder(ByteView in) : in_(in) {}

  RlpItem item(std::size_t end, int depth) {
    // From here on pos_ never passes end, which keeps the subtractions end - pos_ below from
    // wrapping.
    if (pos_ >= end) fail("truncated input");
    std::uint8_t prefix = in_[pos_++];
    if (prefix < 0x80) return RlpItem::string(Bytes{prefix});
    bool isList = prefix >= 0xc0;
    std::uint8_t base = isList ? 0xc0 : 0x80;
    std::size_t length;
    if (prefix - base <= 55) {
      length = prefix - base;
    } else {
      // Between 1 and 8: prefix 0xb8 gives 1, 0xf9 gives 2. Being at least 1, it makes the read of
      // the first length byte valid once the truncation check has passed.
      std::size_t lengthBytes = prefix - base - 55;
      if (lengthBytes > end - pos_) fail("truncated length");
      if (lengthBytes > sizeof(std::size_t)) fail("length too large");
      if (in_[pos_] == 0) fail("length with leading zero");
      length = 0;
      for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | in_[pos_++];
      if (length <= 55) fail("long form for a short payload");
    }
    // Compared with what remains, because pos_ + length could overflow for an eight-byte length.
    if (length > end - pos_) fail("truncated payload");
    std::size_t payloadEnd = pos_ + length;
    if (!isList) {
      if (length == 1 && in_[pos_] < 0x80) fail("single byte below 0x80 must not have a prefix");
      RlpItem out = RlpItem::string(Bytes(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                          in_.begin() + static_cast<std::ptrdiff_t>(payloadEnd)));
      pos_ = payloadEnd;
      return out;
    }
    // The outermost item has depth 0, so 64 nested lists pass and a 65th fails, even an empty one.
    // This bounds the recursion on hostile input.
    if (depth >= kMaxDepth) fail("lists nested too deeply");
    RlpItem out = RlpItem::list({});
    while (pos_ < payloadEnd) out.items.push_back(item(payloadEnd, depth + 1));
    return out;
  }

  std::size_t pos() const { return pos_; }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

}  // namespace

RlpItem RlpItem::scalar(const U256& value) {
  return string(toMinimalBigEndian(value));
}

Bytes rlpEncode(const RlpItem& item) {
  Bytes out;
  encodeInto(item, out);
  return out;
}

RlpItem rlpDecode(ByteView encoded) {
  Decoder d(encoded);
  RlpItem out = d.item(encoded.size(), 0);
  if (d.pos() != encoded.size()) fail("trailing bytes after the item");
  return out;
}

U256 rlpScalar(const RlpItem& item, const char* field) {
  if (item.isList)
    throw Error(std::string("invalid RLP: ") + field + " must be a number, not a list");
  if (item.bytes.size() > 32)
    throw Error(std::string("invalid RLP: ") + field + " exceeds 256 bits");
  // Zero is the empty string, so even a single 00 byte is refused.
  if (!item.bytes.empty() && item.bytes[0] == 0)
    throw Error(std::string("invalid RLP: ") + field + " has a leading zero byte");
  return u256FromBigEndian(item.bytes);
}

}  // namespace pv::codec
