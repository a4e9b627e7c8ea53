/*
 * Turns a Safe proposal's stored JSON into five text fields and back, and those fields into the
 * typed SafeTx that gets hashed. Reading is lenient, so a bad member becomes empty text; safeTxOf
 * is where it turns into an error, which keeps computeSafeTxHash from hashing a half-read
 * proposal.
 */
#include "app/adapters/safe/safe_backend_ref.hpp"

#include "app/adapters/backend_ref_json.hpp"
#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "app/domain/vault.hpp"
#include "base/error.hpp"

namespace pv::adapters::safe {

namespace {

std::string textMember(const Json& ref, const char* name) {
  const Json& v = member(ref, name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string integerMember(const Json& ref, const char* name) {
  auto v = nonNegativeInteger(member(ref, name));
  return v ? v->decimal() : std::string();
}

// Testing each digit first refuses signs, spaces and hex: "16" passes, "0x10" stops at the x.
codec::U256 decimalField(const std::string& text, const char* field) {
  if (text.empty()) throw Error(std::string("missing ") + field);
  for (char c : text)
    if (c < '0' || c > '9') throw Error(std::string("malformed ") + field);
  return codec::parseU256(text);
}

}  // namespace

std::optional<SafeBackendRef> readSafeBackendRef(const std::string& text) {
  auto ref = parseBackendRef(text);
  if (!ref) return std::nullopt;
  return SafeBackendRef{textMember(*ref, "safeTxHash"), textMember(*ref, "to"),
                        integerMember(*ref, "value"), textMember(*ref, "data"),
                        integerMember(*ref, "nonce")};
}

std::string writeSafeBackendRef(const SafeBackendRef& ref) {
  Json out = Json::object();
  out["safeTxHash"] = ref.safeTxHash;
  out["to"] = ref.to;
  out["value"] = ref.value;
  out["data"] = ref.data;
  out["nonce"] = ref.nonce;
  return out.dump();
}

codec::SafeTx safeTxOf(const SafeBackendRef& ref) {
  codec::SafeTx tx;
  tx.to = codec::parseAddress(ref.to);
  tx.value = decimalField(ref.value, "value");
  // A call without calldata must be written "0x"; empty text, which a missing member reads as, is
  // refused instead of passing for an empty call.
  if (ref.data.size() < 2 || ref.data.compare(0, 2, "0x") != 0) throw Error("malformed data");
  tx.data = codec::fromHex(ref.data);
  tx.nonce = decimalField(ref.nonce, "nonce");
  return tx;
}

// The vault's networkId doubles as the EIP-712 chain id, so it must be plain decimal.
codec::U256 safeChainId(const domain::Vault& vault) {
  return decimalField(vault.networkId, "network id");
}

codec::Hash256 computeSafeTxHash(const domain::Vault& vault, const SafeBackendRef& ref) {
  return codec::safeTxHash(safeChainId(vault), codec::parseAddress(vault.address), safeTxOf(ref));
}

}  // namespace pv::adapters::safe
