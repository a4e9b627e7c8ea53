/*
 * Converts in both directions through decimal text, so fromDecimal's digit limit applies on the
 * way back.
 */
#include "app/domain/unbounded_int_bigint.hpp"

namespace pv::domain {

codec::BigInt toBigInt(const UnboundedInt& value) {
  return codec::parseBigInt(value.decimal());
}

UnboundedInt toUnboundedInt(const codec::BigInt& value) {
  return UnboundedInt::fromDecimal(codec::toDecimal(value));
}

}  // namespace pv::domain
