/*
 * Encrypts a document into a self-contained blob with AES-256-GCM and opens it again. Sealing
 * draws a fresh nonce and stores it in front; opening reads it back, verifies the tag at the end,
 * and only then hands out the text.
 */
#include "host/store/blob.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::host {
namespace {

// This is OpenSSL's default nonce length for GCM, so neither direction sets it explicitly.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Falls back to the fixed text when OpenSSL's error queue is empty.
[[noreturn]] void cipherFailure() {
  char text[256] = "cipher failure";
  if (const auto code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  throw CommandError(text);
}

}  // namespace

void secureRandom(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) cipherFailure();
}

std::vector<std::uint8_t> sealDocument(const StorageKey& key, std::string_view document) {
  std::vector<std::uint8_t> blob(kNonce + document.size() + kTag);
  // A nonce must not repeat under the same key, or GCM loses its protection; hence a new one for
  // each seal.
  secureRandom(blob.data(), kNonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // GCM keeps the length, so a 2-byte document gives 30 bytes: ciphertext at offset 12, tag at 14.
  // The tag exists only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), blob.data() + kNonce, &len,
                        reinterpret_cast<const unsigned char*>(document.data()),
                        static_cast<int>(document.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, blob.data() + kNonce + document.size()) != 1)
    cipherFailure();
  return blob;
}

std::string openDocument(const StorageKey& key, const std::vector<std::uint8_t>& blob) {
  if (blob.size() < kNonce + 1) throw CommandError("storage blob corrupted (too short)");
  const auto failed = [] { return CommandError("storage decryption failed (key mismatch or tampering)"); };
  // 13 to 27 bytes cannot hold a tag; they fail like any other unauthenticated blob.
  if (blob.size() < kNonce + kTag) throw failed();
  // Exactly 28 bytes leave n at 0, which is a valid empty document.
  const std::size_t n = blob.size() - kNonce - kTag;
  std::string plain(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  std::array<std::uint8_t, kTag> tag;
  std::copy(blob.end() - kTag, blob.end(), tag.begin());
  // The final step compares the tag, so it must be set before. Until that succeeds the decrypted
  // bytes in plain are unverified and must not be used.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        blob.data() + kNonce, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
    throw failed();
  if (const auto bad = firstInvalidUtf8(plain); bad != std::string_view::npos)
    throw CommandError("invalid utf-8 sequence from index " + std::to_string(bad));
  return plain;
}

}  // namespace pv::host
