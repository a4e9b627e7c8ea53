/*
 * Converts type 2 transactions between their structs and the byte form, and hashes that form. Both
 * serializers build on the same nine-item list from fields, which typed encodes as RLP behind the
 * type byte; the signed form adds three signature items at the end. signingHash and
 * transactionHash hash the unsigned and the signed bytes respectively. parseEip1559 runs the same
 * path backwards, reading items by position, so its indices and the order in fields must change
 * together.
 */
#include "app/codec/evm/eip1559.hpp"

#include <algorithm>

#include "app/codec/keccak.hpp"
#include "app/codec/evm/rlp.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

constexpr std::uint8_t kType = 0x02;

// Builds the nine unsigned items in wire order. An absent recipient becomes an empty byte string,
// which parseEip1559 reads back as no recipient. Each access list entry becomes a two-item list:
// the address, then the list of its keys.
std::vector<RlpItem> fields(const Eip1559Tx& tx) {
  std::vector<RlpItem> accessList;
  for (const auto& entry : tx.accessList) {
    std::vector<RlpItem> keys;
    for (const auto& key : entry.storageKeys)
      keys.push_back(RlpItem::string(Bytes(key.begin(), key.end())));
    accessList.push_back(
        RlpItem::list({RlpItem::string(Bytes(entry.address.begin(), entry.address.end())),
                       RlpItem::list(std::move(keys))}));
  }
  return {RlpItem::scalar(tx.chainId),
          RlpItem::scalar(tx.nonce),
          RlpItem::scalar(tx.maxPriorityFeePerGas),
          RlpItem::scalar(tx.maxFeePerGas),
          RlpItem::scalar(tx.gas),
          RlpItem::string(tx.to ? Bytes(tx.to->begin(), tx.to->end()) : Bytes{}),
          RlpItem::scalar(tx.value),
          RlpItem::string(tx.data),
          RlpItem::list(std::move(accessList))};
}

// The type byte stands in front of the RLP and is not part of it, so the parser strips it before
// decoding.
Bytes typed(const RlpItem& list) {
  Bytes out{kType};
  Bytes body = rlpEncode(list);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

[[noreturn]] void fail(const std::string& what) {
  throw Error("invalid EIP-1559 transaction: " + what);
}

// Returns a reference into the item, so the decoded tree must outlive its use; listField works the
// same way.
const Bytes& stringField(const RlpItem& item, const char* field) {
  if (item.isList) fail(std::string(field) + " must be a byte string");
  return item.bytes;
}

const std::vector<RlpItem>& listField(const RlpItem& item, const char* field) {
  if (!item.isList) fail(std::string(field) + " must be a list");
  return item.items;
}

// Rebuilds the entries in input order and keeps repeated addresses or keys. Lengths are checked
// before each copy because the destinations are fixed arrays of 20 and 32 bytes.
std::vector<AccessListEntry> accessListFrom(const RlpItem& item) {
  std::vector<AccessListEntry> out;
  for (const auto& entryItem : listField(item, "access list")) {
    const auto& pair = listField(entryItem, "access list entry");
    if (pair.size() != 2) fail("access list entry must have an address and storage keys");
    AccessListEntry entry;
    const Bytes& address = stringField(pair[0], "access list address");
    if (address.size() != 20) fail("access list address must be 20 bytes");
    std::copy(address.begin(), address.end(), entry.address.begin());
    for (const auto& keyItem : listField(pair[1], "storage keys")) {
      const Bytes& key = stringField(keyItem, "storage key");
      if (key.size() != 32) fail("storage key must be 32 bytes");
      Hash256 k;
      std::copy(key.begin(), key.end(), k.begin());
      entry.storageKeys.push_back(k);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

Bytes serializeUnsigned(const Eip1559Tx& tx) {
  return typed(RlpItem::list(fields(tx)));
}

Hash256 signingHash(const Eip1559Tx& tx) {
  return keccak256(serializeUnsigned(tx));
}

Bytes serializeSigned(const Eip1559Tx& tx, const Eip1559Signature& signature) {
  if (signature.yParity > 1) fail("y-parity must be 0 or 1");
  std::vector<RlpItem> all = fields(tx);
  // These land at indices 9, 10 and 11, where the parser expects them. r and s are written as
  // scalars, not as fixed 32-byte strings.
  all.push_back(RlpItem::scalar(signature.yParity));
  all.push_back(RlpItem::scalar(signature.r));
  all.push_back(RlpItem::scalar(signature.s));
  return typed(RlpItem::list(std::move(all)));
}

// Covers the signature too, so it differs from the digest that was signed.
Hash256 transactionHash(const Eip1559Tx& tx, const Eip1559Signature& signature) {
  return keccak256(serializeSigned(tx, signature));
}

Eip1559Signature signatureFromDevice(ByteView signature65) {
  // Checked first, as the index 64 and both 32-byte slices below rely on this length.
  if (signature65.size() != 65)
    throw Error("expected 65-byte signature, got " + std::to_string(signature65.size()));
  Eip1559Signature sig;
  std::uint8_t v = signature65[64];
  sig.yParity = (v == 0 || v == 27) ? 0 : 1;
  sig.r = u256FromBigEndian(signature65.subspan(0, 32));
  sig.s = u256FromBigEndian(signature65.subspan(32, 32));
  return sig;
}

ParsedEip1559 parseEip1559(ByteView serialized) {
  if (serialized.empty()) fail("empty input");
  if (serialized[0] != kType) fail("type byte is not 0x02");
  RlpItem root = rlpDecode(serialized.subspan(1));
  // A reference into root, which therefore has to stay alive until the last field has been copied
  // out.
  const auto& f = listField(root, "payload");
  // Nine items are the unsigned form and twelve the signed one; 10 or 11 would mean a partial
  // signature.
  if (f.size() != 9 && f.size() != 12)
    fail("expected 9 or 12 fields, got " + std::to_string(f.size()));
  ParsedEip1559 out;
  Eip1559Tx& tx = out.tx;
  tx.chainId = rlpScalar(f[0], "chainId");
  tx.nonce = rlpScalar(f[1], "nonce");
  tx.maxPriorityFeePerGas = rlpScalar(f[2], "maxPriorityFeePerGas");
  tx.maxFeePerGas = rlpScalar(f[3], "maxFeePerGas");
  tx.gas = rlpScalar(f[4], "gas");
  const Bytes& to = stringField(f[5], "to");
  // An empty string leaves tx.to unset. The optional must be given a value before the copy can
  // write into it.
  if (to.size() == 20) {
    tx.to.emplace();
    std::copy(to.begin(), to.end(), tx.to->begin());
  } else if (!to.empty()) {
    fail("to must be empty or 20 bytes");
  }
  tx.value = rlpScalar(f[6], "value");
  tx.data = stringField(f[7], "data");
  tx.accessList = accessListFrom(f[8]);
  if (f.size() == 12) {
    U256 parity = rlpScalar(f[9], "yParity");
    // Tested at full width, before the value is narrowed to one byte.
    if (parity > 1) fail("y-parity must be 0 or 1");
    out.signature = Eip1559Signature{static_cast<std::uint8_t>(parity), rlpScalar(f[10], "r"),
                                     rlpScalar(f[11], "s")};
  }
  return out;
}

}  // namespace pv::codec
