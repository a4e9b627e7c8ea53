/*
 * Wraps OpenSSL's block base64 functions, sizing the buffers beforehand and correcting the decoded
 * length for padding.
 */
#include "app/codec/base64.hpp"

#include <openssl/evp.h>

#include "base/error.hpp"

namespace pv::codec {

std::string base64Encode(ByteView bytes) {
  // Four characters per started group of three bytes: 4 bytes give 8. OpenSSL also writes a
  // closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  return out;
}

Bytes base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  if (clean.size() % 4) throw Error("bad base64 length");
  Bytes out(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) throw Error("bad base64");
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" reports 3, and taking off two leaves the
  // single real byte.
  std::size_t padding = 0;
  for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && padding < 2; --i) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace pv::codec
