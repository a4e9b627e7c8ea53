/*
 * Turns account addresses from base58 text or raw bytes into keys and back, and provides the
 * well-known program ids. Text passes a length check, the base58 decoder and a size check before
 * fromBytes copies it, so a parse gives a full 32-byte key or throws Error.
 */
#include "app/codec/solana/solana_pubkey.hpp"

#include <algorithm>

#include "app/codec/base58.hpp"
#include "base/error.hpp"

namespace pv::codec {

SolanaPubkey SolanaPubkey::fromBase58(std::string_view text) {
  // 32 bytes never take more than 44 digits; refuse longer text before decoding it.
  if (text.empty() || text.size() > 44)
    throw Error("invalid Solana public key: \"" + std::string(text.substr(0, 64)) + "\"");
  Bytes bytes;
  try {
    bytes = base58Decode(text);
  } catch (const Error& e) {
    // Rethrown with a prefix, because the decoder's own message does not say that a public key was
    // being parsed.
    throw Error(std::string("invalid Solana public key: ") + e.what());
  }
  if (bytes.size() != 32)
    throw Error("invalid Solana public key: decodes to " + std::to_string(bytes.size()) +
                " bytes, not 32");
  return fromBytes(bytes);
}

SolanaPubkey SolanaPubkey::fromBytes(ByteView bytes) {
  // The copy below writes into a fixed 32-byte array: longer input would run past its end, and
  // shorter input would leave trailing zeros.
  if (bytes.size() != 32)
    throw Error("Solana public key must be 32 bytes, got " + std::to_string(bytes.size()));
  SolanaPubkey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

std::string SolanaPubkey::toBase58() const {
  return base58Encode(bytes);
}

const SolanaPubkey& systemProgramId() {
  static const SolanaPubkey id{};
  return id;
}

const SolanaPubkey& tokenProgramId() {
  // Decoded once, on the first call; later calls return a reference to the same object.
  static const auto id = SolanaPubkey::fromBase58("TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
  return id;
}

const SolanaPubkey& token2022ProgramId() {
  static const auto id = SolanaPubkey::fromBase58("TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb");
  return id;
}

const SolanaPubkey& associatedTokenProgramId() {
  static const auto id = SolanaPubkey::fromBase58("ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL");
  return id;
}

}  // namespace pv::codec
