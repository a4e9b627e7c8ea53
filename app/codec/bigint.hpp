#pragma once
// Unbounded and 256-bit integers. Amounts, balances and chain quantities never go through
// floating point.

#include <boost/multiprecision/cpp_int.hpp>
#include <string>
#include <string_view>

#include "app/codec/bytes.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

using BigInt = boost::multiprecision::cpp_int;
// Overflow, underflow and negative assignments throw instead of wrapping.
using U256 = boost::multiprecision::checked_uint256_t;

// Decimal digits with an optional leading "-"; nothing else (no "+", spaces or exponent).
BigInt parseBigInt(std::string_view decimal);
// Decimal digits, or "0x" followed by hex digits; either with an optional leading "-".
BigInt parseIntegerLiteral(std::string_view text);
std::string toDecimal(const BigInt& value);

// Unsigned decimal text that must fit in 256 bits.
U256 parseU256(std::string_view decimal);
U256 toU256(const BigInt& value);
std::string toDecimal(const U256& value);

// Big-endian conversions. fromBigEndian accepts at most 32 bytes (leading zeros allowed).
Hash256 toBigEndian32(const U256& value);
U256 u256FromBigEndian(ByteView bytes);
// Shortest big-endian form: zero is the empty byte string (the RLP scalar form).
Bytes toMinimalBigEndian(const U256& value);

}  // namespace pv::codec
