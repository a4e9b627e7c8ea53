/*
 * Reads and writes protobuf fields on raw byte buffers. Readers take a position by reference and
 * move it past what they consumed, so walkProtoFields just repeats readProtoField until the data
 * ends. Payloads are views into the input, which must outlive the returned fields.
 */
#include "app/codec/tron/tron_protobuf.hpp"

#include <string>

#include "base/error.hpp"

namespace pv::codec {

std::uint64_t readVarint(ByteView data, std::size_t& pos) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (pos >= data.size()) throw Error("protobuf varint runs past the end of the data");
    std::uint8_t b = data[pos++];
    // The tenth byte only has room for the 64th bit.
    if (i == kMaxVarintBytes - 1 && (b & 0x80) != 0)
      throw Error("protobuf varint is longer than 10 bytes");
    if (i == kMaxVarintBytes - 1 && b > 1) throw Error("protobuf varint does not fit 64 bits");
    // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300.
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  throw Error("protobuf varint is longer than 10 bytes");
}

void appendVarint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits and the OR marks that more follow: 300 yields AC, then 02.
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t varintSize(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

ProtoField readProtoField(ByteView data, std::size_t& pos) {
  ProtoField f;
  f.offset = pos;
  std::uint64_t tag = readVarint(data, pos);
  if (tag == 0) throw Error("protobuf field at offset " + std::to_string(f.offset) + " has tag 0");
  f.number = tag >> 3;
  switch (tag & 7) {
    case 0:
      f.wireType = WireType::Varint;
      f.varint = readVarint(data, pos);
      break;
    case 2: {
      f.wireType = WireType::LengthDelimited;
      std::uint64_t length = readVarint(data, pos);
      // Compares with the bytes left because pos + length could wrap for a huge length; readVarint
      // leaves pos at most data.size(), so the subtraction cannot go below zero.
      if (length > data.size() - pos)
        throw Error("protobuf field " + std::to_string(f.number) + " at offset " +
                    std::to_string(f.offset) + " is truncated: length " + std::to_string(length) +
                    ", " + std::to_string(data.size() - pos) + " bytes left");
      f.payload = data.subspan(pos, static_cast<std::size_t>(length));
      pos += static_cast<std::size_t>(length);
      break;
    }
    default:
      throw Error("protobuf field " + std::to_string(f.number) + " at offset " +
                  std::to_string(f.offset) + " has unsupported wire type " +
                  std::to_string(tag & 7));
  }
  f.size = pos - f.offset;
  return f;
}

std::vector<ProtoField> walkProtoFields(ByteView data) {
  std::vector<ProtoField> fields;
  std::size_t pos = 0;
  while (pos < data.size()) fields.push_back(readProtoField(data, pos));
  return fields;
}

// Malformed data counts as a broken rule, and empty data passes because it has no field to
// measure.
bool tronFieldSizeRuleHolds(ByteView rawTransaction, std::size_t maxFieldBytes) {
  try {
    for (const auto& f : walkProtoFields(rawTransaction))
      if (f.size > maxFieldBytes) return false;
    return true;
  } catch (const Error&) {
    return false;
  }
}

void appendVarintField(Bytes& out, std::uint64_t number, std::uint64_t value) {
  appendVarint(out, number << 3);
  appendVarint(out, value);
}

void appendBytesField(Bytes& out, std::uint64_t number, ByteView value) {
  // The low three bits hold the wire type: field 3 gives (3 << 3) | 2 = 1A.
  appendVarint(out, (number << 3) | 2);
  appendVarint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace pv::codec
