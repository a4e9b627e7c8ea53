#pragma once
// Borsh, as Anchor programs (Squads v4) read and write it: little-endian integers, u32 length
// prefixes for vectors and strings, a 0/1 tag byte for options and bools.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"

namespace pv::codec {

using BorshU128 = unsigned __int128;
using BorshPubkey = std::array<std::uint8_t, 32>;

class BorshWriter {
 public:
  BorshWriter& u8(std::uint8_t v);
  BorshWriter& u16(std::uint16_t v);
  BorshWriter& u32(std::uint32_t v);
  BorshWriter& u64(std::uint64_t v);
  BorshWriter& i64(std::int64_t v);
  BorshWriter& u128(BorshU128 v);
  BorshWriter& boolean(bool v);
  BorshWriter& fixed(ByteView bytes);  // a fixed-size array: no length prefix
  BorshWriter& pubkey(const BorshPubkey& key) { return fixed(key); }
  BorshWriter& bytes(ByteView bytes);  // Vec<u8>
  BorshWriter& string(std::string_view text);
  // Vec<T>: the count; the caller writes the elements. Throws past 2^32 - 1.
  BorshWriter& vecLength(std::size_t count);
  BorshWriter& none() { return u8(0); }
  BorshWriter& some() { return u8(1); }  // the caller writes the value

  const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Every read throws pv::Error instead of running past the end.
class BorshReader {
 public:
  explicit BorshReader(ByteView data) : data_(data) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::int64_t i64();
  BorshU128 u128();
  bool boolean();
  ByteView fixed(std::size_t size);
  BorshPubkey pubkey();
  Bytes bytes();
  std::string string();  // must be UTF-8
  // A Vec<T> count, refused when `count * minElementSize` exceeds what is left, so a forged
  // length cannot make the caller reserve or loop for billions of elements.
  std::uint32_t vecLength(std::size_t minElementSize);
  bool option();  // the tag: false for None, true for Some

  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  // Accounts carry slack after their data, instructions must not: the caller chooses.
  void expectEnd() const;

 private:
  ByteView take(std::size_t n, const char* what);
  template <typename T>
  T little(const char* what);

  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace pv::codec
