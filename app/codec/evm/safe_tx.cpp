/*
 * Computes the EIP-712 hash of a SafeTx and builds the equivalent typed-data JSON. The hashes are
 * made by feeding 32-byte words straight into Keccak, without going through the JSON. The field
 * list therefore appears three times, in the type string, the update calls and the JSON types, and
 * all three must agree in order and type. The final hash joins the domain separator and the struct
 * hash through eip712Digest.
 */
#include "app/codec/evm/safe_tx.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "app/codec/evm/eip712.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/keccak.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

// These strings are hashed byte for byte, so a changed space, name or field order changes every
// resulting hash.
constexpr const char* kDomainType = "EIP712Domain(uint256 chainId,address verifyingContract)";
constexpr const char* kSafeTxType =
    "SafeTx(address to,uint256 value,bytes data,uint8 operation,uint256 safeTxGas,uint256 baseGas,"
    "uint256 gasPrice,address gasToken,address refundReceiver,uint256 nonce)";

// Hashed on the first call and then reused; initialization of a local static is thread-safe.
const Hash256& domainTypeHash() {
  static const Hash256 h = keccak256(std::string_view(kDomainType));
  return h;
}

const Hash256& safeTxTypeHash() {
  static const Hash256 h = keccak256(std::string_view(kSafeTxType));
  return h;
}

// An address is a 20-byte value right-aligned in its word: 12 zero bytes come first.
Hash256 addressWord(const Address& a) {
  Hash256 out{};
  std::copy(a.begin(), a.end(), out.begin() + 12);
  return out;
}

}  // namespace

Hash256 safeDomainSeparator(const U256& chainId, const Address& safe) {
  return Keccak256()
      .update(domainTypeHash())
      .update(toBigEndian32(chainId))
      .update(addressWord(safe))
      .finish();
}

Hash256 safeTxStructHash(const SafeTx& tx) {
  if (tx.operation > 1) throw Error("SafeTx operation must be 0 or 1");
  // The updates follow the field order of kSafeTxType. As a dynamic type, data enters as its own
  // hash, so empty data contributes the Keccak-256 of no bytes rather than a zero word.
  Keccak256 h;
  h.update(safeTxTypeHash())
      .update(addressWord(tx.to))
      .update(toBigEndian32(tx.value))
      .update(keccak256(tx.data))
      .update(toBigEndian32(tx.operation))
      .update(toBigEndian32(tx.safeTxGas))
      .update(toBigEndian32(tx.baseGas))
      .update(toBigEndian32(tx.gasPrice))
      .update(addressWord(tx.gasToken))
      .update(addressWord(tx.refundReceiver))
      .update(toBigEndian32(tx.nonce));
  return h.finish();
}

Hash256 safeTxHash(const U256& chainId, const Address& safe, const SafeTx& tx) {
  return eip712Digest(safeDomainSeparator(chainId, safe), safeTxStructHash(tx));
}

nlohmann::json safeTxTypedData(const U256& chainId, const Address& safe, const SafeTx& tx) {
  using nlohmann::json;
  auto field = [](const char* name, const char* type) {
    return json{{"name", name}, {"type", type}};
  };
  // A JSON integer here holds at most 64 bits, so a larger chain id is written as text: 2^64
  // becomes "18446744073709551616".
  json chain = chainId <= std::numeric_limits<std::uint64_t>::max()
                   ? json(static_cast<std::uint64_t>(chainId))
                   : json(toDecimal(chainId));
  // The JSON library reads a braced list as an object when every element is a pair starting with a
  // string, and otherwise as an array. That makes the field lists arrays, which keep the declared
  // order the type hash depends on.
  return json{
      {"types",
       {{"EIP712Domain", {field("chainId", "uint256"), field("verifyingContract", "address")}},
        {"SafeTx",
         {field("to", "address"), field("value", "uint256"), field("data", "bytes"),
          field("operation", "uint8"), field("safeTxGas", "uint256"), field("baseGas", "uint256"),
          field("gasPrice", "uint256"), field("gasToken", "address"),
          field("refundReceiver", "address"), field("nonce", "uint256")}}}},
      {"primaryType", "SafeTx"},
      {"domain", {{"chainId", chain}, {"verifyingContract", toChecksumAddress(safe)}}},
      {"message",
       {{"to", toChecksumAddress(tx.to)},
        {"value", toDecimal(tx.value)},
        {"data", toHex(tx.data, true)},
        {"operation", tx.operation},
        {"safeTxGas", toDecimal(tx.safeTxGas)},
        {"baseGas", toDecimal(tx.baseGas)},
        {"gasPrice", toDecimal(tx.gasPrice)},
        {"gasToken", toChecksumAddress(tx.gasToken)},
        {"refundReceiver", toChecksumAddress(tx.refundReceiver)},
        {"nonce", toDecimal(tx.nonce)}}}};
}

}  // namespace pv::codec
