#pragma once
// Whether 32 bytes are a point on the ed25519 curve, as the Solana runtime decides it when it
// derives program addresses.

#include "app/codec/bytes.hpp"

namespace pv::codec {

// True when the bytes decompress as an Edwards point: the low 255 bits are y (taken mod p),
// and (y² − 1) / (d·y² + 1) has a square root. No subgroup or small-order check: libsodium's
// point validation adds those and would call most on-curve hashes off the curve, giving wrong
// PDA bumps. Throws pv::Error unless `bytes` is 32 bytes long.
bool isOnEd25519Curve(ByteView bytes);

}  // namespace pv::codec
