/*
 * Turns the stored seed and a derivation path into public keys, addresses and signatures for both
 * curves. Each call derives its key afresh and caches nothing, so calls may come in any order and
 * leave no state behind.
 */
#include "tools/ledger-sim/sim_keys.hpp"

#include <sodium.h>

#include "app/codec/base58.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "base/error.hpp"

namespace pv::sim {

codec::PublicKey65 SimKeys::secp256k1PublicKey(const Path& path) const {
  return codec::publicKeyOf(deriveSecp256k1(seed_, path).privateKey);
}

std::array<std::uint8_t, 32> SimKeys::secp256k1ChainCode(const Path& path) const {
  return deriveSecp256k1(seed_, path).chainCode;
}

std::string SimKeys::ethAddress(const Path& path) const {
  return codec::toChecksumAddress(codec::addressOfPublicKey(secp256k1PublicKey(path)));
}

// Starts from the same 20-byte key hash as ethAddress, so one path gives matching Ethereum and
// Tron accounts that differ only in prefix and text form.
std::string SimKeys::tronAddress(const Path& path) const {
  const auto evm = codec::addressOfPublicKey(secp256k1PublicKey(path));
  return codec::tronAddressToBase58(codec::tronAddressFromEvm(evm));
}

codec::Signature65 SimKeys::signSecp256k1(const Path& path, const codec::Hash256& digest) const {
  auto key = deriveSecp256k1(seed_, path);
  auto signature = codec::signDigest(digest, key.privateKey);
  // sodium_memzero is used because a compiler may drop an ordinary memset on memory that is about
  // to go out of use.
  sodium_memzero(key.privateKey.data(), key.privateKey.size());
  return signature;
}

std::array<std::uint8_t, 32> SimKeys::ed25519PublicKey(const Path& path) const {
  return deriveEd25519(seed_, path).publicKey;
}

std::string SimKeys::solanaAddress(const Path& path) const {
  return codec::base58Encode(ed25519PublicKey(path));
}

std::array<std::uint8_t, 64> SimKeys::signEd25519(const Path& path, codec::ByteView message) const {
  auto key = deriveEd25519(seed_, path);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  // libsodium signs with a 64-byte secret key made of seed and public key, so the 32-byte seed is
  // expanded first.
  crypto_sign_seed_keypair(pub.data(), secret.data(), key.privateSeed.data());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
  sodium_memzero(secret.data(), secret.size());
  sodium_memzero(key.privateSeed.data(), key.privateSeed.size());
  return signature;
}

}  // namespace pv::sim
