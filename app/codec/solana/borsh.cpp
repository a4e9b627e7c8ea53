/*
 * Encodes and decodes Borsh values one byte at a time, so the host's byte order does not matter.
 * The writer appends to one buffer and returns itself, so calls chain in field order. The reader
 * moves an offset forward through a view, and its reads all pass through take(), which holds the
 * bounds check. The data does not name its fields, so calls must follow the expected layout
 * exactly.
 */
#include "app/codec/solana/borsh.hpp"

#include <limits>

#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::codec {
namespace {

// Emits the low byte first: the u16 0x1234 becomes 34 12.
template <typename T>
void appendLittle(Bytes& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `at` is the offset before the byte was read; the reader has already moved past it when this
// runs.
bool zeroOrOne(std::uint8_t b, const char* what, std::size_t at) {
  if (b > 1)
    throw Error(std::string("Borsh ") + what + " at offset " + std::to_string(at) + " is " +
                std::to_string(b) + ", not 0 or 1");
  return b == 1;
}

}  // namespace

BorshWriter& BorshWriter::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}
BorshWriter& BorshWriter::u16(std::uint16_t v) {
  appendLittle(out_, v);
  return *this;
}
BorshWriter& BorshWriter::u32(std::uint32_t v) {
  appendLittle(out_, v);
  return *this;
}
BorshWriter& BorshWriter::u64(std::uint64_t v) {
  appendLittle(out_, v);
  return *this;
}
// The cast keeps the two's-complement bits, so -1 is written as eight ff bytes.
BorshWriter& BorshWriter::i64(std::int64_t v) {
  return u64(static_cast<std::uint64_t>(v));
}
BorshWriter& BorshWriter::u128(BorshU128 v) {
  appendLittle(out_, v);
  return *this;
}
BorshWriter& BorshWriter::boolean(bool v) {
  return u8(v ? 1 : 0);
}
BorshWriter& BorshWriter::fixed(ByteView bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}
BorshWriter& BorshWriter::bytes(ByteView bytes) {
  return vecLength(bytes.size()).fixed(bytes);
}
BorshWriter& BorshWriter::string(std::string_view text) {
  return bytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
BorshWriter& BorshWriter::vecLength(std::size_t count) {
  // Checked before the cast, which would keep only the low 32 bits: 2^32 + 1 would be written as
  // 1.
  if (count > std::numeric_limits<std::uint32_t>::max())
    throw Error("Borsh length " + std::to_string(count) + " does not fit u32");
  return u32(static_cast<std::uint32_t>(count));
}

ByteView BorshReader::take(std::size_t n, const char* what) {
  // Comparing with what is left, instead of adding n to pos_, cannot overflow for a huge n. A
  // refused read leaves pos_ unchanged.
  if (n > remaining())
    throw Error(std::string("Borsh ") + what + " at offset " + std::to_string(pos_) + " needs " +
                std::to_string(n) + " bytes, " + std::to_string(remaining()) + " left");
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

template <typename T>
T BorshReader::little(const char* what) {
  ByteView b = take(sizeof(T), what);
  T v = 0;
  // The cast comes before the shift because a byte promoted to int could not be shifted by 32 bits
  // or more.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(b[i]) << (8 * i);
  return v;
}

std::uint8_t BorshReader::u8() {
  return take(1, "u8")[0];
}
std::uint16_t BorshReader::u16() {
  return little<std::uint16_t>("u16");
}
std::uint32_t BorshReader::u32() {
  return little<std::uint32_t>("u32");
}
std::uint64_t BorshReader::u64() {
  return little<std::uint64_t>("u64");
}
std::int64_t BorshReader::i64() {
  return static_cast<std::int64_t>(u64());
}
BorshU128 BorshReader::u128() {
  return little<BorshU128>("u128");
}

bool BorshReader::boolean() {
  std::size_t at = pos_;
  return zeroOrOne(take(1, "bool")[0], "bool", at);
}

// Returns a view into the reader's input, not a copy, so it must not outlive that input.
ByteView BorshReader::fixed(std::size_t size) {
  return take(size, "array");
}

BorshPubkey BorshReader::pubkey() {
  BorshPubkey key;
  ByteView b = take(key.size(), "public key");
  std::copy(b.begin(), b.end(), key.begin());
  return key;
}

Bytes BorshReader::bytes() {
  // Elements of one byte let vecLength() refuse a count beyond the input before the result is
  // allocated.
  std::uint32_t n = vecLength(1);
  ByteView b = take(n, "bytes");
  return Bytes(b.begin(), b.end());
}

std::string BorshReader::string() {
  // Taken before the length prefix, so the error names the start of the field and not of its text.
  std::size_t at = pos_;
  std::uint32_t n = vecLength(1);
  ByteView b = take(n, "string");
  if (!isValidUtf8(textOf(b)))
    throw Error("Borsh string at offset " + std::to_string(at) + " is not UTF-8");
  return std::string(b.begin(), b.end());
}

std::uint32_t BorshReader::vecLength(std::size_t minElementSize) {
  std::size_t at = pos_;
  std::uint32_t n = u32();
  // Dividing avoids an overflow in n * minElementSize. With 10 bytes left and elements of at least
  // 4 bytes, 10 / 4 gives 2, so a count of 3 is refused. A size of 0 turns the check off, and the
  // caller must then bound its own loop.
  if (minElementSize > 0 && n > remaining() / minElementSize)
    throw Error("Borsh length " + std::to_string(n) + " at offset " + std::to_string(at) +
                " exceeds the " + std::to_string(remaining()) + " bytes left");
  return n;
}

bool BorshReader::option() {
  std::size_t at = pos_;
  return zeroOrOne(take(1, "option tag")[0], "option tag", at);
}

void BorshReader::expectEnd() const {
  if (remaining() != 0)
    throw Error("Borsh data has " + std::to_string(remaining()) + " unexpected trailing bytes");
}

}  // namespace pv::codec
