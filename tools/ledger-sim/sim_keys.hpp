#pragma once
// The simulated device's accounts: addresses and signatures for a derivation path.

#include <array>
#include <string>

#include "app/codec/hash256.hpp"
#include "app/codec/secp256k1.hpp"
#include "tools/ledger-sim/hd_keys.hpp"

namespace pv::sim {

class SimKeys {
 public:
  explicit SimKeys(const Seed& seed) : seed_(seed) {}

  codec::PublicKey65 secp256k1PublicKey(const Path& path) const;
  std::array<std::uint8_t, 32> secp256k1ChainCode(const Path& path) const;
  std::string ethAddress(const Path& path) const;   // "0x" + EIP-55 form
  std::string tronAddress(const Path& path) const;  // base58check "T…"
  // r ‖ s ‖ v with v 27 or 28, low s.
  codec::Signature65 signSecp256k1(const Path& path, const codec::Hash256& digest) const;

  std::array<std::uint8_t, 32> ed25519PublicKey(const Path& path) const;
  std::string solanaAddress(const Path& path) const;
  std::array<std::uint8_t, 64> signEd25519(const Path& path, codec::ByteView message) const;

 private:
  Seed seed_;
};

}  // namespace pv::sim
