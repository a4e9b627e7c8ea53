#pragma once
// The tagged JSON form of an unbounded integer: {"__bigint": "<decimal digits>"}.

#include <nlohmann/json_fwd.hpp>

#include "app/codec/bigint.hpp"

namespace pv::codec {

inline constexpr const char* kBigIntTag = "__bigint";

nlohmann::json bigIntToJson(const BigInt& value);

// True for any object that has a "__bigint" member (well-formed or not).
bool isTaggedBigInt(const nlohmann::json& value);

// The integer of a tagged object. Throws pv::Error when `value` is not a tagged object or its
// member is not decimal text.
BigInt bigIntFromJson(const nlohmann::json& value);

// Checks every tagged object anywhere inside `document` (a whole stored or exchanged document
// is refused when one of them is malformed). Throws the first failure.
void checkTaggedBigInts(const nlohmann::json& document);

}  // namespace pv::codec
