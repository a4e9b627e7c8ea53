#include "app/codec/solana/solana_curve.hpp"

#include <openssl/bn.h>

#include <array>
#include <memory>

#include "base/error.hpp"

namespace pv::codec {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn newBn() {
  Bn b(BN_new());
  if (!b) throw Error("out of memory");
  return b;
}

Bn fromDecimal(const char* digits) {
  BIGNUM* b = nullptr;
  if (BN_dec2bn(&b, digits) == 0) throw Error("bad curve constant");
  return Bn(b);
}

struct Constants {
  Bn p =
      fromDecimal("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  Bn d =
      fromDecimal("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  Bn legendreExponent = fromDecimal(  // (p - 1) / 2
      "28948022309329048855892746252171976963317496166410141009864396001978282409974");
};

const Constants& constants() {
  static const Constants c;
  return c;
}

void check(int ok) {
  if (ok != 1) throw Error("big-number arithmetic failed");
}

}  // namespace

bool isOnEd25519Curve(ByteView bytes) {
  if (bytes.size() != 32)
    throw Error("a curve point has 32 bytes, got " + std::to_string(bytes.size()));
  const auto& k = constants();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) throw Error("out of memory");

  // Little-endian y without the sign bit of x; the sign does not decide whether x exists.
  std::array<std::uint8_t, 32> be;
  for (std::size_t i = 0; i < 32; ++i) be[i] = bytes[31 - i];
  be[0] &= 0x7f;
  Bn y = newBn(), y2 = newBn(), u = newBn(), v = newBn(), uv = newBn(), e = newBn();
  if (!BN_bin2bn(be.data(), static_cast<int>(be.size()), y.get())) throw Error("out of memory");
  check(BN_nnmod(y.get(), y.get(), k.p.get(), ctx.get()));
  check(BN_mod_sqr(y2.get(), y.get(), k.p.get(), ctx.get()));
  check(BN_mod_sub(u.get(), y2.get(), BN_value_one(), k.p.get(), ctx.get()));
  check(BN_mod_mul(v.get(), k.d.get(), y2.get(), k.p.get(), ctx.get()));
  check(BN_mod_add(v.get(), v.get(), BN_value_one(), k.p.get(), ctx.get()));
  // v is never 0 (−1/d is not a square), so u/v is a square exactly when u·v is one:
  // Euler's criterion gives 0 or 1 then, p − 1 otherwise.
  check(BN_mod_mul(uv.get(), u.get(), v.get(), k.p.get(), ctx.get()));
  check(BN_mod_exp(e.get(), uv.get(), k.legendreExponent.get(), k.p.get(), ctx.get()));
  return BN_is_zero(e.get()) || BN_is_one(e.get());
}

}  // namespace pv::codec
