/*
 * Signs digests, recovers signers and derives addresses on top of libsecp256k1. Keys of every
 * accepted form are parsed by the library and written out again in uncompressed form, which is
 * what address derivation hashes. Recovering an address chains key recovery and that derivation.
 * Bad input and library failures are thrown as Error.
 */
#include "app/codec/secp256k1.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>

#include "app/codec/keccak.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

// Created once; libsecp256k1 contexts are safe to share for every call used here.
const secp256k1_context* context() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// The result is the byte 0x04 followed by the 32-byte X and Y coordinates.
PublicKey65 serialize(const secp256k1_pubkey& key) {
  PublicKey65 out;
  std::size_t size = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &size, &key, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

void requirePrivateKey(ByteView key) {
  // The size is tested first because the library reads 32 bytes from the pointer. It then refuses
  // zero and values not below the group order.
  if (key.size() != 32 || !secp256k1_ec_seckey_verify(context(), key.data()))
    throw Error("invalid secp256k1 private key");
}

}  // namespace

PublicKey65 recoverPublicKey(const Hash256& digest, ByteView signature65) {
  if (signature65.size() != 65)
    throw Error("expected 65-byte signature, got " + std::to_string(signature65.size()));
  int v = signature65[64];
  // Both conventions for the last byte are accepted, 27/28 and 0/1; recovery ids 2 and 3 are
  // refused.
  if (v == 27 || v == 28) v -= 27;
  if (v != 0 && v != 1)
    throw Error("invalid signature recovery byte " + std::to_string(signature65[64]));
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, signature65.data(), v))
    throw Error("invalid signature: r or s out of range");
  secp256k1_pubkey key;
  if (!secp256k1_ecdsa_recover(context(), &key, &sig, digest.data()))
    throw Error("signature recovery failed");
  return serialize(key);
}

Address recoverAddress(const Hash256& digest, ByteView signature65) {
  return addressOfPublicKey(recoverPublicKey(digest, signature65));
}

// Takes a key as 64 bare coordinate bytes, 65 bytes uncompressed or 33 bytes compressed.
Address addressOfPublicKey(ByteView publicKey) {
  Bytes uncompressed;
  if (publicKey.size() == 64) {
    uncompressed.push_back(0x04);
    uncompressed.insert(uncompressed.end(), publicKey.begin(), publicKey.end());
    // The view now points into the local buffer, which is declared outside this block so that it
    // is still alive when the key is parsed.
    publicKey = uncompressed;
  }
  secp256k1_pubkey key;
  if ((publicKey.size() != 65 && publicKey.size() != 33) ||
      !secp256k1_ec_pubkey_parse(context(), &key, publicKey.data(), publicKey.size()))
    throw Error("invalid secp256k1 public key");
  PublicKey65 full = serialize(key);
  // The leading 0x04 marks the format and is not part of the hashed key. The address is the last
  // 20 of the 32 hash bytes.
  Hash256 hash = keccak256(ByteView(full).subspan(1));
  Address out;
  std::copy(hash.begin() + 12, hash.end(), out.begin());
  return out;
}

Signature65 signDigest(const Hash256& digest, ByteView privateKey32) {
  requirePrivateKey(privateKey32);
  secp256k1_ecdsa_recoverable_signature sig;
  // Passing no nonce function selects the library's default, which derives the nonce from key and
  // digest, so the same inputs give the same signature.
  if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), privateKey32.data(),
                                        nullptr, nullptr))
    throw Error("signing failed");
  Signature65 out;
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &sig);
  // Recovery id 0 becomes 27 and 1 becomes 28, the form recoverPublicKey maps back.
  out[64] = static_cast<std::uint8_t>(27 + recid);
  return out;
}

PublicKey65 publicKeyOf(ByteView privateKey32) {
  requirePrivateKey(privateKey32);
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_create(context(), &key, privateKey32.data()))
    throw Error("invalid secp256k1 private key");
  return serialize(key);
}

}  // namespace pv::codec
