#pragma once
// secp256k1 as Ethereum uses it: signatures are r ‖ s ‖ v over a 32-byte digest.

#include <array>
#include <cstdint>

#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

using Signature65 = std::array<std::uint8_t, 65>;  // r (32) ‖ s (32) ‖ v (1)
using PublicKey65 = std::array<std::uint8_t, 65>;  // 0x04 ‖ X ‖ Y

// Public-key recovery over the digest itself (no message prefix), like the chain's ecrecover:
// v may be 27/28 or 0/1, any other v is refused; r and s must be in 1..n-1. A high s is
// accepted, as ecrecover accepts it, so a malleated copy of a signature recovers the same key.
// Throws pv::Error when the signature is malformed or yields no key.
PublicKey65 recoverPublicKey(const Hash256& digest, ByteView signature65);
Address recoverAddress(const Hash256& digest, ByteView signature65);

// Accepts an uncompressed (65 bytes, 0x04 first), compressed (33) or bare X ‖ Y (64) key.
Address addressOfPublicKey(ByteView publicKey);

// RFC 6979 deterministic signing with low s; v is 27 or 28. For tests and the device simulator:
// the application itself never holds a private key.
Signature65 signDigest(const Hash256& digest, ByteView privateKey32);
PublicKey65 publicKeyOf(ByteView privateKey32);

}  // namespace pv::codec
