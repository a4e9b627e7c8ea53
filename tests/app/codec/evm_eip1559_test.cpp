/*
 * Takes EIP-1559 transactions through serialising, hashing, signing and parsing. Fixture cases are
 * loaded into Eip1559Tx, signed from their digest in the 65-byte device form, converted to parity,
 * r and s, and compared with ethers at each stage; both the unsigned and the signed bytes are then
 * parsed back. A published transaction gives a reference independent of the fixtures. The final
 * test alters a valid field list one defect at a time and expects an exact message for each.
 */
#include <gtest/gtest.h>

#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/rlp.hpp"
#include "app/codec/secp256k1.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;
using testing::hex0x;

// Fixture numbers are strings, so 256-bit values keep full precision; toU256 narrows the parsed
// integer to the unsigned type.
U256 u256(const json& j) {
  return toU256(parseIntegerLiteral(j.get<std::string>()));
}

Eip1559Tx fromFixture(const json& c) {
  Eip1559Tx tx;
  tx.chainId = u256(c["chainId"]);
  tx.nonce = u256(c["nonce"]);
  tx.maxPriorityFeePerGas = u256(c["maxPriorityFeePerGas"]);
  tx.maxFeePerGas = u256(c["maxFeePerGas"]);
  tx.gas = u256(c["gas"]);
  // A null recipient means contract creation. tx.to then stays unset and is serialised as an empty
  // string.
  if (!c["to"].is_null()) tx.to = parseAddress(c["to"].get<std::string>());
  tx.value = u256(c["value"]);
  tx.data = fromHex(c["data"].get<std::string>());
  for (const auto& e : c["accessList"]) {
    // An entry starts with no storage keys, and may keep none; their order and that of the entries
    // are preserved because both are hashed.
    AccessListEntry entry{parseAddress(e["address"].get<std::string>()), {}};
    for (const auto& k : e["storageKeys"])
      entry.storageKeys.push_back(testing::hash256(k.get<std::string>()));
    tx.accessList.push_back(entry);
  }
  return tx;
}

// The fee-market example of the @ethereumjs/tx documentation, with its published hash.
TEST(Eip1559, PublishedTransactionHash) {
  Eip1559Tx tx;
  tx.chainId = 1;
  tx.nonce = 0;
  tx.maxPriorityFeePerGas = 1;
  tx.maxFeePerGas = 0xff;
  tx.gas = 0x02625a00;
  tx.to = parseAddress("0xcccccccccccccccccccccccccccccccccccccccc");
  tx.value = 0x0186a0;
  // A 4-byte selector followed by 64 zero bytes, 68 bytes in all.
  tx.data = fromHex("0x1a8451e6" + std::string(128, '0'));
  Eip1559Signature sig{1,
                       u256("0xafb6e247b1c490e284053c87ab5f6b59e219d51f743f7a4d83e400782bc7e4b9"),
                       u256("0x479a268e0e0acd4de3f1e28e4fac2a6b32a4195e8dfa9d19147abe8807aa6f64")};
  EXPECT_EQ(hex0x(transactionHash(tx, sig)),
            "0x6f9ef69ccb1de1aea64e511efd6542541008ced321887937c95b03779358ec8a");

  // The parser must recover both the fields and the signature from the signed bytes.
  ParsedEip1559 parsed = parseEip1559(serializeSigned(tx, sig));
  EXPECT_EQ(parsed.tx, tx);
  EXPECT_EQ(parsed.signature, sig);
}

TEST(Eip1559, MatchesEthersSerialisationsSignaturesAndHashes) {
  for (const auto& c : testing::evmFixtureCases("eip1559.json")) {
    Eip1559Tx tx = fromFixture(c);
    Bytes unsignedBytes = serializeUnsigned(tx);
    EXPECT_EQ(hex0x(unsignedBytes), c["unsigned"]);
    // The signing hash covers the unsigned form, while the transaction hash below also covers the
    // signature, so the two differ.
    EXPECT_EQ(hex0x(signingHash(tx)), c["signingHash"]);

    // Our RFC 6979 signature must be the one ethers made, through the device path.
    Signature65 device = signDigest(signingHash(tx), fromHex(c["privateKey"].get<std::string>()));
    // RFC 6979 derives the nonce from the key and digest, so the signature is reproducible and r
    // and s can be compared exactly.
    Eip1559Signature sig = signatureFromDevice(device);
    EXPECT_EQ(sig.yParity, c["yParity"].get<int>());
    EXPECT_EQ(sig.r, u256(c["r"]));
    EXPECT_EQ(sig.s, u256(c["s"]));
    EXPECT_EQ(hex0x(serializeSigned(tx, sig)), c["signed"]);
    EXPECT_EQ(hex0x(transactionHash(tx, sig)), c["hash"]);
    // Recovery works on the device form and the same digest; getting the sender back ties the key,
    // hash and signature together.
    EXPECT_EQ(toChecksumAddress(recoverAddress(signingHash(tx), device)), c["from"]);

    ParsedEip1559 fromUnsigned = parseEip1559(unsignedBytes);
    EXPECT_EQ(fromUnsigned.tx, tx);
    // The parser tells the forms apart by field count: 9 fields leave the signature empty, 12 fill
    // it.
    EXPECT_FALSE(fromUnsigned.signature);
    ParsedEip1559 fromSigned = parseEip1559(fromHex(c["signed"].get<std::string>()));
    EXPECT_EQ(fromSigned.tx, tx);
    EXPECT_EQ(fromSigned.signature, sig);
  }
}

TEST(Eip1559, DeviceSignatureParity) {
  Bytes sig(65, 0x11);
  // Byte 64, after r and s, may hold 0 or 1 directly or the older 27 or 28; so 28 gives 28 - 27 =
  // 1.
  for (auto [v, parity] : {std::pair{0, 0}, {27, 0}, {1, 1}, {28, 1}}) {
    sig[64] = static_cast<std::uint8_t>(v);
    EXPECT_EQ(signatureFromDevice(sig).yParity, parity) << v;
  }
  try {
    signatureFromDevice(Bytes(64, 0));
    FAIL();
  } catch (const pv::Error& e) {
    EXPECT_STREQ(e.what(), "expected 65-byte signature, got 64");
  }
}

TEST(Eip1559, ParserRefusesMalformedTransactions) {
  auto field = [](std::initializer_list<RlpItem> items) { return RlpItem::list(items); };
  auto s = [](Bytes b) { return RlpItem::string(std::move(b)); };
  // The nine fields in wire order: chain id, nonce, priority fee, maximum fee, gas (0x5208 =
  // 21000), to, value, data, access list. Zero is written as an empty string, which is why nonce
  // and value are s({}).
  std::vector<RlpItem> good = {s({1}), s({}), s({1}),   s({2}), s({0x52, 0x08}), s(Bytes(20, 0xaa)),
                               s({}),  s({}), field({})};
  // Puts the type byte 0x02 in front of the RLP list; that byte lies outside the list.
  auto encode = [](std::vector<RlpItem> fields) {
    Bytes out{0x02};
    Bytes body = rlpEncode(RlpItem::list(std::move(fields)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // Replaces one field in a copy of the valid list, so each case carries a single defect and the
  // indexes follow the order above.
  auto with = [&](std::size_t i, RlpItem item) {
    auto f = good;
    f[i] = std::move(item);
    return encode(f);
  };
  // The base must parse, or the refusals below would prove nothing about the altered field.
  ASSERT_NO_THROW(parseEip1559(encode(good)));
  Bytes legacyType = encode(good);
  legacyType[0] = 0x01;
  Bytes truncated = encode(good);
  // The list header still announces the full length, so the payload is one byte short.
  truncated.pop_back();
  // Adds parity, r = 1 and s = 1 to reach 12 fields, so the parity is what gets refused.
  auto signedWith = [&](RlpItem parity) {
    auto f = good;
    f.push_back(std::move(parity));
    f.push_back(s({1}));
    f.push_back(s({1}));
    return encode(f);
  };
  auto tooShort = good;
  tooShort.pop_back();
  // Integers must be minimal: 0x0001 has a spare zero byte, and even a lone 0x00 is refused
  // because zero is the empty string.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{}, "invalid EIP-1559 transaction: empty input"},
      {legacyType, "invalid EIP-1559 transaction: type byte is not 0x02"},
      {truncated, "invalid RLP: truncated payload"},
      {encode(tooShort), "invalid EIP-1559 transaction: expected 9 or 12 fields, got 8"},
      {with(1, s({0x00, 0x01})), "invalid RLP: nonce has a leading zero byte"},
      {with(0, s({0x00})), "invalid RLP: chainId has a leading zero byte"},
      {with(5, s(Bytes(19, 0xaa))), "invalid EIP-1559 transaction: to must be empty or 20 bytes"},
      {with(7, field({})), "invalid EIP-1559 transaction: data must be a byte string"},
      {with(8, field({field({s(Bytes(20, 1))})})),
       "invalid EIP-1559 transaction: access list entry must have an address and storage keys"},
      {with(8, field({field({s(Bytes(20, 1)), field({s(Bytes(31, 1))})})})),
       "invalid EIP-1559 transaction: storage key must be 32 bytes"},
      {signedWith(s({2})), "invalid EIP-1559 transaction: y-parity must be 0 or 1"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      parseEip1559(bytes);
      ADD_FAILURE() << message;
    } catch (const pv::Error& e) {
      // Comparing the text shows that the intended check fired, since several of these inputs
      // could fail for another reason.
      EXPECT_EQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace pv::codec
