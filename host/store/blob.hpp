#pragma once
// The stored document's byte layout: 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag.
// No header and no associated data, so a blob is always 28 bytes longer than its document.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pv::host {

using StorageKey = std::array<std::uint8_t, 32>;

std::vector<std::uint8_t> sealDocument(const StorageKey& key, std::string_view document);

// Throws "storage blob corrupted (too short)", "storage decryption failed (key mismatch or
// tampering)", or the UTF-8 check's text.
std::string openDocument(const StorageKey& key, const std::vector<std::uint8_t>& blob);

// The random bytes source for keys and nonces.
void secureRandom(std::uint8_t* out, std::size_t n);

}  // namespace pv::host
