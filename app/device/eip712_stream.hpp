#pragma once
// EIP-712 typed data as the Ethereum app's full implementation takes it: every struct
// definition, then every value of the domain and of the message, so that the device hashes the
// data itself and shows each field. Pure: the APDUs are built here and sent by the app client.

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "app/device/apdu.hpp"

namespace pv::device {

// INS 0x1A: for every struct in ascending name order, its name (P2 00), then each field's
// descriptor (P2 FF) in declared order.
std::vector<Apdu> eip712StructDefinitions(const nlohmann::json& typedData);

// INS 0x1C: root "EIP712Domain" and its values, then the primary type and its values.
std::vector<Apdu> eip712StructImplementation(const nlohmann::json& typedData);

// Type byte (bit 7 array, bit 6 size follows, bits 3–0 kind), [struct name], [size],
// [array levels], field name.
codec::Bytes eip712FieldDescriptor(std::string_view type, std::string_view name);

// The raw bytes of one atomic value (integers minimal big-endian, zero as one 0x00 byte,
// negatives in two's complement over the type's size).
codec::Bytes eip712AtomicValue(std::string_view type, const nlohmann::json& value);

// A value's 2-byte length and bytes in 255-byte INS 0x1C P2 FF pieces: P1 01 while more
// follow, P1 00 on the last.
std::vector<Apdu> eip712ValueApdus(const codec::Bytes& value);

}  // namespace pv::device
