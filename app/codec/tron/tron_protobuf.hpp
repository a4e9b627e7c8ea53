#pragma once
// Protocol-buffer wire format as TRON transactions use it: varints (wire type 0) and
// length-delimited fields (wire type 2) only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/codec/bytes.hpp"

namespace pv::codec {

inline constexpr std::size_t kMaxVarintBytes = 10;

enum class WireType : std::uint8_t { Varint = 0, LengthDelimited = 2 };

struct ProtoField {
  std::uint64_t number = 0;
  WireType wireType = WireType::Varint;
  std::uint64_t varint = 0;  // the value of a varint field
  ByteView payload;          // the bytes of a length-delimited field
  std::size_t offset = 0;    // where the field starts in the walked buffer
  std::size_t size = 0;      // tag, length and value together
};

// Reads one varint at `pos` and advances it. Throws pv::Error when it runs past the end, is
// longer than 10 bytes or does not fit 64 bits.
std::uint64_t readVarint(ByteView data, std::size_t& pos);
void appendVarint(Bytes& out, std::uint64_t value);
std::size_t varintSize(std::uint64_t value);

// Reads the field at `pos` (non-zero tag; wire type 0 or 2; a length that stays inside `data`).
ProtoField readProtoField(ByteView data, std::size_t& pos);
// Every field of `data`, in order; throws pv::Error on the first malformed one.
std::vector<ProtoField> walkProtoFields(ByteView data);

// Whether a raw transaction parses as a field sequence with no field (tag, length and value
// together) above `maxFieldBytes`: what the TRON app can review field by field.
bool tronFieldSizeRuleHolds(ByteView rawTransaction, std::size_t maxFieldBytes = 250);

void appendVarintField(Bytes& out, std::uint64_t number, std::uint64_t value);
void appendBytesField(Bytes& out, std::uint64_t number, ByteView value);

}  // namespace pv::codec
