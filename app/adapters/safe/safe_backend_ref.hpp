#pragma once
// A Safe proposal's backendRef: the SafeTx fields a proposal carries. Only the call target,
// value, data and nonce travel; operation, the gas fields and the refund fields are fixed (a
// plain call whose executor pays the gas), so a delegate call or a refund cannot be smuggled in.

#include <optional>
#include <string>

#include "app/codec/evm/safe_tx.hpp"
#include "app/codec/hash256.hpp"

namespace pv::domain {
struct Vault;
}

namespace pv::adapters::safe {

struct SafeBackendRef {
  std::string safeTxHash;  // 0x + 64 hex digits
  std::string to;          // checksummed when built here; as carried otherwise
  std::string value;       // decimal wei
  std::string data;        // 0x-hex
  std::string nonce;       // decimal
};

// The carried fields, or none when the text is not a JSON object. A member that is missing or
// of the wrong kind reads as empty text; numbers written as JSON numbers read as decimal text.
std::optional<SafeBackendRef> readSafeBackendRef(const std::string& text);
std::string writeSafeBackendRef(const SafeBackendRef& ref);

// The SafeTx the fields describe. Throws pv::Error when a field is malformed.
codec::SafeTx safeTxOf(const SafeBackendRef& ref);

// The EIP-712 SafeTx hash for the vault's Safe and chain (what the Safe's getTransactionHash
// returns). Throws pv::Error when the vault or a field is malformed.
codec::Hash256 computeSafeTxHash(const domain::Vault& vault, const SafeBackendRef& ref);
codec::U256 safeChainId(const domain::Vault& vault);

}  // namespace pv::adapters::safe
