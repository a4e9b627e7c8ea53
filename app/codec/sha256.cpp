/*
 * Hashes bytes, or a text's bytes, with SHA-256 in one OpenSSL call, and throws if that call fails
 * or returns an unexpected digest length.
 */
#include "app/codec/sha256.hpp"

#include <openssl/evp.h>

#include "base/error.hpp"

namespace pv::codec {

Hash256 sha256(ByteView data) {
  Hash256 out;
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size())
    throw Error("SHA-256 failed");
  return out;
}

Hash256 sha256(std::string_view text) {
  return sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace pv::codec
