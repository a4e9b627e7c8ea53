/*
 * Checks EIP-712 hashing against published values, ethers-generated fixtures and small hand-made
 * documents. A JSON document is either parsed into its types, to check type text and type hashes,
 * or passed whole to the functions for the domain separator, the message hash and the final
 * digest. Comparing these stages separately shows which one broke when a digest changes. The
 * refusal cases start from a valid document and alter one thing, so that each expected error has a
 * single cause.
 */
#include <gtest/gtest.h>

#include "app/codec/evm/eip712.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;
using testing::hex0x;

// The example published with EIP-712.
json mail() {
  return json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                       {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
      "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"}, {"name": "contents", "type": "string"}]
    },
    "primaryType": "Mail",
    "domain": {"name": "Ether Mail", "version": "1", "chainId": 1,
               "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
    "message": {
      "from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
      "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
      "contents": "Hello, Bob!"
    }
  })");
}

// Turns the outcome of hashing into text that can be compared. Only pv::Error is caught, so an
// exception of an unrelated type fails the calling test instead of passing for a refusal.
std::string errorOf(const json& typedData) {
  try {
    eip712Hash(typedData);
  } catch (const pv::Error& e) {
    return e.what();
  }
  // Equals none of the expected messages, so a document that is accepted by mistake fails the
  // comparison with a readable value.
  return "no error";
}

TEST(Eip712, PublishedMailExample) {
  json doc = mail();
  Eip712Types types = parseEip712Types(doc["types"]);
  EXPECT_EQ(eip712EncodeType(types, "Mail"),
            "Mail(Person from,Person to,string contents)Person(string name,address wallet)");
  EXPECT_EQ(hex0x(eip712TypeHash(types, "Mail")),
            "0xa0cedeb2dc280ba39b857546d74f5549c3a1d7bdc2dd96bf881f76108e23dac2");
  EXPECT_EQ(hex0x(eip712DomainSeparator(doc)),
            "0xf2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
  EXPECT_EQ(hex0x(eip712MessageHash(doc)),
            "0xc52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
  EXPECT_EQ(hex0x(eip712Hash(doc)),
            "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");

  // Without EIP712Domain in types the domain is typed by its members; without primaryType the
  // one unreferenced struct is primary.
  doc["types"].erase("EIP712Domain");
  // Mail refers to Person and nothing refers to Mail, so Mail is picked. The digest stays the same
  // only if the inferred domain type lists name, version, chainId, verifyingContract in that
  // order, although nlohmann::json iterates object members alphabetically, starting with chainId.
  doc.erase("primaryType");
  EXPECT_EQ(hex0x(eip712Hash(doc)),
            "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
}

TEST(Eip712, MatchesEthersOnVariedDocuments) {
  for (const auto& c : testing::evmFixtureCases("eip712.json")) {
    const json& doc = c["typedData"];
    Eip712Types types = parseEip712Types(doc["types"]);
    EXPECT_EQ(eip712EncodeType(types, doc["primaryType"].get<std::string>()), c["encodeType"])
        << c["label"];
    EXPECT_EQ(hex0x(eip712DomainSeparator(doc)), c["domainSeparator"]) << c["label"];
    EXPECT_EQ(hex0x(eip712MessageHash(doc)), c["messageHash"]) << c["label"];
    EXPECT_EQ(hex0x(eip712Hash(doc)), c["digest"]) << c["label"];
  }
}

// Z reaches A and M, and M reaches A and B. The text must start with Z and continue with A, B, M
// in name order, whatever the order of discovery. A is referenced twice but written once, and the
// suffixes of A[] and M[2] stay in the field text while the lookup uses the bare names.
TEST(Eip712, DependenciesAreSortedAfterThePrimaryType) {
  json types = json::parse(R"({
    "Z": [{"name": "a", "type": "A[]"}, {"name": "m", "type": "M[2]"}],
    "M": [{"name": "a", "type": "A"}, {"name": "b", "type": "B"}],
    "B": [{"name": "x", "type": "uint256"}],
    "A": [{"name": "y", "type": "bytes32"}]
  })");
  EXPECT_EQ(eip712EncodeType(parseEip712Types(types), "Z"),
            "Z(A[] a,M[2] m)A(bytes32 y)B(uint256 x)M(A a,B b)");
}

TEST(Eip712, RefusesMalformedDocuments) {
  struct Case {
    const char* pointer;
    json value;
    const char* message;
  };
  // Each pointer selects the one value to replace. In /types/Person/1 the index 1 is the wallet
  // field, so renaming it to "name" collides with field 0. The first wallet case changes only the
  // last digit, from 6 to 7, which keeps the address well formed but breaks its mixed-case
  // checksum.
  const Case cases[] = {
      {"/message/contents", json(5), "EIP-712: value for string must be text"},
      {"/message/from/wallet", "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD827",
       "Checksum mismatch — one or more characters are wrong"},
      {"/message/from/wallet", "0x1234", "Not a valid EVM address (0x + 40 hex characters)"},
      {"/message/to", json::object({{"name", "Bob"}}), "EIP-712: missing value for Person.wallet"},
      {"/domain/chainId", "-1", "EIP-712: value out of range for uint256"},
      {"/domain/chainId", 1.5, "EIP-712: value for uint256 must be an integer or integer text"},
      {"/types/Person/1/type", "wallet", "EIP-712: unknown type \"wallet\" in \"Person\""},
      {"/types/Person/1/name", "name", "EIP-712: duplicate field \"name\" in \"Person\""},
      {"/primaryType", "Nobody", "EIP-712: unknown type \"Nobody\""},
  };
  for (const auto& c : cases) {
    // A new document for every case keeps an earlier edit from causing a later error.
    json doc = mail();
    doc[json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(errorOf(doc), c.message) << c.pointer;
  }
  json noMessage = mail();
  noMessage.erase("message");
  EXPECT_EQ(errorOf(noMessage), "EIP-712: typed data has no \"message\"");
}

TEST(Eip712, AtomicValueRules) {
  // Wraps one value in the smallest document, a struct T with the single field v. Type, name and
  // domain are the same in each call, so two hashes for one type are equal exactly when the values
  // encode alike. The domain is written as json::object() because bare braces would become null.
  auto hashOf = [](const char* type, const json& value) {
    json doc = {{"types", {{"T", {{{"name", "v"}, {"type", type}}}}}},
                {"primaryType", "T"},
                {"domain", json::object()},
                {"message", {{"v", value}}}};
    return eip712Hash(doc);
  };
  // Numbers may be JSON numbers, decimal text or hex text.
  EXPECT_EQ(hashOf("uint256", 255), hashOf("uint256", "255"));
  EXPECT_EQ(hashOf("uint256", 255), hashOf("uint256", "0xff"));
  EXPECT_EQ(hashOf("int8", -128), hashOf("int8", "-0x80"));
  // One past the top of the range: int8 ends at 127 and uint8 at 255.
  EXPECT_THROW(hashOf("int8", 128), pv::Error);
  EXPECT_THROW(hashOf("uint8", 256), pv::Error);
  EXPECT_THROW(hashOf("uint256", "1e3"), pv::Error);
  // bytes4 needs exactly four bytes and gets three; the next value has an odd number of hex
  // digits.
  EXPECT_THROW(hashOf("bytes4", "0x010203"), pv::Error);
  EXPECT_THROW(hashOf("bytes", "0x123"), pv::Error);
  EXPECT_THROW(hashOf("bool", 1), pv::Error);
  // A fixed-size array must have its declared length, here two elements instead of one.
  EXPECT_THROW(hashOf("uint256[2]", json::array({1})), pv::Error);
  EXPECT_THROW(hashOf("uint", 1), pv::Error);  // widths are explicit in typed data
}

// Node contains Node[], so the type alone never ends; the value ends it through an empty kids
// array.
TEST(Eip712, RecursiveTypesAreBoundedByTheValue) {
  json doc = json::parse(R"({
    "types": {"Node": [{"name": "v", "type": "uint8"}, {"name": "kids", "type": "Node[]"}]},
    "primaryType": "Node", "domain": {}, "message": {"v": 1, "kids": [{"v": 2, "kids": []}]}
  })");
  EXPECT_NO_THROW(eip712Hash(doc));
  json deep = {{"v", 0}, {"kids", json::array()}};
  // Each round wraps the previous value in one more parent, giving 201 nested nodes. That must end
  // in a pv::Error, not in exhausted stack space.
  for (int i = 0; i < 200; ++i) deep = {{"v", 0}, {"kids", json::array({deep})}};
  doc["message"] = deep;
  EXPECT_THROW(eip712Hash(doc), pv::Error);
}

}  // namespace
}  // namespace pv::codec
