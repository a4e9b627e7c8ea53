#pragma once
// Conversions between the records' UnboundedInt and the codec's BigInt, for code that computes.

#include "app/codec/bigint.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

codec::BigInt toBigInt(const UnboundedInt& value);
UnboundedInt toUnboundedInt(const codec::BigInt& value);

}  // namespace pv::domain
