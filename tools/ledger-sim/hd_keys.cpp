/*
 * Turns a recovery phrase into wallet keys. mnemonicToSeed stretches the phrase into a 64-byte
 * seed, parsePath turns path text into numeric indexes, and the two derive functions start from an
 * HMAC of the seed and walk those indexes one HMAC-SHA512 step at a time. In each step the left 32
 * bytes of the output lead to the key and the right 32 bytes become the next chain code. Failures
 * surface as Error, and an empty path gives the master key.
 */
#include "tools/ledger-sim/hd_keys.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>
#include <sodium.h>

#include <algorithm>
#include <sstream>

#include "base/error.hpp"

namespace pv::sim {
namespace {

using Block64 = std::array<std::uint8_t, 64>;

Block64 hmacSha512(codec::ByteView key, codec::ByteView data) {
  Block64 out{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
            out.data(), &length) ||
      length != out.size())
    throw Error("HMAC-SHA512 failed");
  return out;
}

// Big-endian, as both derivation schemes hash it: 0x8000002C is appended as 80 00 00 2C.
void appendIndex(codec::Bytes& out, std::uint32_t index) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(index >> shift));
}

// Built on the first call and kept for the life of the process; later calls share it.
const secp256k1_context* context() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
  return ctx;
}

std::array<std::uint8_t, 33> compressedPublicKey(const std::array<std::uint8_t, 32>& key) {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, key.data())) throw Error("invalid private key");
  std::array<std::uint8_t, 33> out{};
  std::size_t length = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace

Seed mnemonicToSeed(std::string_view mnemonic, std::string_view passphrase) {
  // Splitting on whitespace and rejoining drops leading, trailing and repeated blanks, tabs and
  // line breaks, which would otherwise change the hash input and give another seed.
  std::istringstream words{std::string(mnemonic)};
  std::string word, normal;
  while (words >> word) normal += (normal.empty() ? "" : " ") + word;
  const std::string salt = "mnemonic" + std::string(passphrase);
  Seed seed{};
  if (!PKCS5_PBKDF2_HMAC(normal.data(), static_cast<int>(normal.size()),
                         reinterpret_cast<const unsigned char*>(salt.data()),
                         static_cast<int>(salt.size()), 2048, EVP_sha512(), seed.size(),
                         seed.data()))
    throw Error("PBKDF2 failed");
  return seed;
}

Path parsePath(std::string_view text) {
  if (text.starts_with("m/"))
    text.remove_prefix(2);
  else if (text == "m")
    return {};
  Path path;
  while (!text.empty()) {
    const auto slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    // Without this check "44/" would leave the text empty, end the loop and pass as "44".
    if (slash != std::string_view::npos && text.empty()) throw Error("Invalid path: trailing /");
    bool hardened = false;
    if (!part.empty() && (part.back() == '\'' || part.back() == 'h' || part.back() == 'H')) {
      hardened = true;
      part.remove_suffix(1);
    }
    // Ten digits are enough for the largest index, 2147483647, and keep stoull from overflowing.
    // An empty part, as in "44//0" or a lone "'", is refused here as well.
    if (part.empty() || part.size() > 10 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw Error("Invalid path element: " + std::string(part));
    const unsigned long long value = std::stoull(std::string(part));
    // Bit 31 is the hardened mark, so the number itself must stay below it: 44' becomes 0x2C |
    // 0x80000000 = 0x8000002C.
    if (value >= kHardened) throw Error("Invalid path element: " + std::string(part));
    path.push_back(static_cast<std::uint32_t>(value) | (hardened ? kHardened : 0));
  }
  return path;
}

std::string formatPath(const Path& path) {
  std::string out = "m";
  for (auto i : path) out += "/" + std::to_string(i & ~kHardened) + ((i & kHardened) ? "'" : "");
  return out;
}

Secp256k1Key deriveSecp256k1(const Seed& seed, const Path& path) {
  static const std::string kCurve = "Bitcoin seed";
  Block64 i =
      hmacSha512({reinterpret_cast<const std::uint8_t*>(kCurve.data()), kCurve.size()}, seed);
  Secp256k1Key key;
  std::copy_n(i.begin(), 32, key.privateKey.begin());
  std::copy_n(i.begin() + 32, 32, key.chainCode.begin());
  if (!secp256k1_ec_seckey_verify(context(), key.privateKey.data()))
    throw Error("seed gives an invalid master key");
  for (const auto index : path) {
    codec::Bytes data;
    // Both forms hash 37 bytes: a zero byte plus the 32-byte private key, or the 33-byte
    // compressed public key, followed by the 4-byte index.
    if (index & kHardened) {
      data.push_back(0x00);
      data.insert(data.end(), key.privateKey.begin(), key.privateKey.end());
    } else {
      const auto pub = compressedPublicKey(key.privateKey);
      data.assign(pub.begin(), pub.end());
    }
    appendIndex(data, index);
    i = hmacSha512(key.chainCode, data);
    // k_child = IL + k_parent (mod n); an IL at or above n, or a zero result, is an invalid child
    // (probability below 2^-127) which we refuse rather than skip.
    std::array<std::uint8_t, 32> child = key.privateKey;
    if (!secp256k1_ec_seckey_tweak_add(context(), child.data(), i.data()))
      throw Error("invalid child key at " + formatPath(path));
    key.privateKey = child;
    std::copy_n(i.begin() + 32, 32, key.chainCode.begin());
  }
  return key;
}

Ed25519Key deriveEd25519(const Seed& seed, const Path& path) {
  static const std::string kCurve = "ed25519 seed";
  Block64 i =
      hmacSha512({reinterpret_cast<const std::uint8_t*>(kCurve.data()), kCurve.size()}, seed);
  Ed25519Key key;
  for (const auto index : path) {
    if (!(index & kHardened)) throw Error("Ed25519 derivation needs hardened indexes only");
    codec::Bytes data{0x00};
    // Unlike the secp256k1 walk, nothing is added to the parent: the left half of each output is
    // the next key itself, so the block i carries both key and chain code between rounds.
    data.insert(data.end(), i.begin(), i.begin() + 32);
    appendIndex(data, index);
    i = hmacSha512(codec::ByteView(i.data() + 32, 32), data);
  }
  std::copy_n(i.begin(), 32, key.privateSeed.begin());
  std::copy_n(i.begin() + 32, 32, key.chainCode.begin());
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.publicKey.data(), secret.data(), key.privateSeed.data());
  // crypto_sign_seed_keypair also writes the expanded secret key; just the public key is kept, so
  // the buffer is wiped before it goes out of scope.
  sodium_memzero(secret.data(), secret.size());
  return key;
}

}  // namespace pv::sim
