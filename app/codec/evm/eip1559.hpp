#pragma once
// EIP-1559 (type 2) transactions: 0x02 ‖ rlp([chainId, nonce, maxPriorityFeePerGas,
// maxFeePerGas, gas, to, value, data, accessList]) unsigned, with [yParity, r, s] appended once
// signed.

#include <optional>
#include <vector>

#include "app/codec/bigint.hpp"
#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

struct AccessListEntry {
  Address address{};
  std::vector<Hash256> storageKeys;
  bool operator==(const AccessListEntry&) const = default;
};

struct Eip1559Tx {
  U256 chainId = 0;
  U256 nonce = 0;
  U256 maxPriorityFeePerGas = 0;
  U256 maxFeePerGas = 0;
  U256 gas = 0;
  std::optional<Address> to;  // none: contract creation
  U256 value = 0;
  Bytes data;
  std::vector<AccessListEntry> accessList;
  bool operator==(const Eip1559Tx&) const = default;
};

struct Eip1559Signature {
  std::uint8_t yParity = 0;
  U256 r = 0;
  U256 s = 0;
  bool operator==(const Eip1559Signature&) const = default;
};

// The signing payload; its Keccak-256 is the digest the signer signs.
Bytes serializeUnsigned(const Eip1559Tx& tx);
Hash256 signingHash(const Eip1559Tx& tx);
Bytes serializeSigned(const Eip1559Tx& tx, const Eip1559Signature& signature);
// The transaction hash: Keccak-256 of the signed serialisation.
Hash256 transactionHash(const Eip1559Tx& tx, const Eip1559Signature& signature);

// A device signature r ‖ s ‖ v: y-parity 0 when v is 0 or 27, 1 otherwise. Any length but 65
// fails with "expected 65-byte signature, got <n>".
Eip1559Signature signatureFromDevice(ByteView signature65);

struct ParsedEip1559 {
  Eip1559Tx tx;
  std::optional<Eip1559Signature> signature;  // present when the input was the signed form
};

// Either form. Strict: type byte 2, canonical RLP, exactly 9 or 12 fields, scalars without
// leading zeros, `to` empty or 20 bytes, y-parity 0 or 1, well-formed access list.
ParsedEip1559 parseEip1559(ByteView serialized);

}  // namespace pv::codec
