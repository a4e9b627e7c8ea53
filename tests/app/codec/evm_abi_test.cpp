/*
 * Holds the ABI codec to ethers' output and to hand-made bytes. Fixture cases pass through typesOf
 * and valuesOf, which turn type names and JSON into the codec's own types and values; these are
 * encoded and compared with the recorded hex, then decoded from that hex and compared with the
 * values. The later tests need no fixture: they cover selectors, values that do not fit their
 * type, malformed data, signature parsing and a limit on how far offsets may multiply the input.
 */
#include <gtest/gtest.h>

#include "app/codec/evm/abi.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;
using testing::hex0x;
using Kind = AbiType::Kind;

// Walks the type and the JSON together, because the JSON alone is ambiguous: a string may be a
// number, an address, bytes or text, and only the type tells which.
AbiValue fromFixture(const AbiType& type, const json& j) {
  switch (type.kind) {
    case Kind::Uint:
    case Kind::Int:
      // Integers are stored as strings, since a 256-bit value does not fit a JSON number exactly.
      return AbiValue::integer(parseBigInt(j.get<std::string>()));
    case Kind::Address:
      return AbiValue::address(parseAddress(j.get<std::string>()));
    case Kind::Bool:
      return AbiValue::boolean(j.get<bool>());
    case Kind::FixedBytes:
    case Kind::Bytes:
      return AbiValue::bytes(fromHex(j.get<std::string>()));
    case Kind::String:
      return AbiValue::string(j.get<std::string>());
    case Kind::Array:
    case Kind::Tuple: {
      AbiValue::List items;
      // Array elements share the single component type, while a tuple takes the component at the
      // same position as the value. An empty JSON array gives an empty list.
      for (std::size_t i = 0; i < j.size(); ++i)
        items.push_back(
            fromFixture(type.kind == Kind::Array ? type.components[0] : type.components[i], j[i]));
      return AbiValue::list(std::move(items));
    }
  }
  // The switch returns for each kind it lists; this line serves a value outside them and keeps the
  // function from ending without a return.
  throw std::logic_error("unreachable");
}

std::vector<AbiType> typesOf(const json& names) {
  std::vector<AbiType> out;
  for (const auto& n : names) out.push_back(parseAbiType(n.get<std::string>()));
  return out;
}

// Pairs types and values by position, and the number of types sets the length of the result.
std::vector<AbiValue> valuesOf(const std::vector<AbiType>& types, const json& values) {
  std::vector<AbiValue> out;
  for (std::size_t i = 0; i < types.size(); ++i) out.push_back(fromFixture(types[i], values[i]));
  return out;
}

TEST(Abi, TupleEncodingsMatchEthersBothWays) {
  for (const auto& c : testing::evmFixtureCases("abi.json")) {
    auto types = typesOf(c["types"]);
    auto values = valuesOf(types, c["values"]);
    EXPECT_EQ(hex0x(abiEncode(types, values)), c["encoded"]) << c["types"].dump();
    // Decoding starts from the recorded bytes, not from our own output, so matching mistakes in
    // encoder and decoder cannot cancel out.
    EXPECT_EQ(abiDecode(types, fromHex(c["encoded"].get<std::string>())), values)
        << c["types"].dump();
  }
}

TEST(Abi, FunctionCallsResultsAndEventsMatchEthers) {
  json doc = testing::loadEvmFixture("abi.json");
  for (const auto& c : doc["calls"]) {
    AbiFunction f = parseFunction(c["signature"].get<std::string>());
    // The canonical form drops parameter names and modifiers. The selector is taken from it, so a
    // wrong canonical form would also spoil the calldata.
    EXPECT_EQ(f.signature(), c["canonical"]);
    EXPECT_EQ(hex0x(f.selector()), c["selector"]);
    auto args = valuesOf(f.inputTypes(), c["args"]);
    EXPECT_EQ(hex0x(encodeFunctionCall(f, args)), c["calldata"]) << f.signature();
    EXPECT_EQ(decodeFunctionCall(f, fromHex(c["calldata"].get<std::string>())), args)
        << f.signature();
  }
  for (const auto& c : doc["results"]) {
    AbiFunction f = parseFunction(c["signature"].get<std::string>());
    // Return data carries no selector, so it is decoded directly against the output types.
    EXPECT_EQ(decodeFunctionResult(f, fromHex(c["data"].get<std::string>())),
              valuesOf(f.outputTypes(), c["values"]));
  }
  for (const auto& c : doc["events"]) {
    AbiEvent e = parseEvent(c["signature"].get<std::string>());
    EXPECT_EQ(hex0x(e.topic()), c["topic"]);
    std::vector<Hash256> topics;
    for (const auto& t : c["topics"]) topics.push_back(testing::hash256(t.get<std::string>()));
    std::vector<AbiType> types;
    // Types are collected for indexed and plain inputs alike. A log splits them between topics and
    // data, but the decoder returns the values in declaration order.
    for (const auto& p : e.inputs) types.push_back(p.type);
    EXPECT_EQ(decodeEventLog(e, topics, fromHex(c["data"].get<std::string>())),
              valuesOf(types, c["values"]))
        << e.signature();
  }
}

TEST(Abi, SafeAndErc20Selectors) {
  // Bare signatures and full declarations are both accepted. Names, the view keyword and the
  // return type do not affect the selector, and uint counts as uint256, which is why both
  // spellings of transfer give 0xa9059cbb.
  const std::pair<const char*, const char*> cases[] = {
      {"setup(address[],uint256,address,bytes,address,address,uint256,address)", "0xb63e800d"},
      {"function createProxyWithNonce(address _singleton, bytes initializer, uint256 saltNonce) "
       "returns (address proxy)",
       "0x1688f0b9"},
      {"execTransaction(address,uint256,bytes,uint8,uint256,uint256,uint256,address,address,bytes)",
       "0x6a761202"},
      {"function getOwners() view returns (address[])", "0xa0e67e2b"},
      {"function addOwnerWithThreshold(address owner, uint256 _threshold)", "0x0d582f13"},
      {"function removeOwner(address prevOwner, address owner, uint256 _threshold)", "0xf8dc5dd9"},
      {"changeThreshold(uint256)", "0x694e80c3"},
      {"function transfer(address to, uint256 amount) returns (bool)", "0xa9059cbb"},
      {"function balanceOf(address) view returns (uint256)", "0x70a08231"},
      {"transfer(address,uint)", "0xa9059cbb"},
  };
  for (const auto& [signature, selector] : cases)
    EXPECT_EQ(hex0x(functionSelector(signature)), selector) << signature;
  EXPECT_EQ(hex0x(eventTopic("event ProxyCreation(address indexed proxy, address singleton)")),
            "0x4f51faf6c4561ff95f067657e43439f0f856d97c04d9ec9070a6199ad418e235");
}

TEST(Abi, TokenTransferCalldataAndDecoding) {
  Address to = parseAddress("0x2222222222222222222222222222222222222222");
  Bytes data = encodeFunctionCall("transfer(address,uint256)",
                                  {AbiValue::address(to), AbiValue::integer(1000000)});
  // Four selector bytes, then two 32-byte words: the address padded on the left with 12 zero
  // bytes, and 1000000 as 0xf4240.
  EXPECT_EQ(toHex(data),
            "a9059cbb0000000000000000000000002222222222222222222222222222222222222222"
            "00000000000000000000000000000000000000000000000000000000000f4240");
  AbiFunction approve = parseFunction("approve(address,uint256)");
  // approve takes the same parameter types, so these arguments would decode without complaint;
  // only the selector check tells the two calls apart.
  EXPECT_THROW(decodeFunctionCall(approve, data), pv::Error);
  auto args = decodeFunctionCall(parseFunction("transfer(address,uint256)"), data);
  EXPECT_EQ(args[0].asAddress(), to);
  EXPECT_EQ(args[1].asU256(), 1000000);
}

TEST(Abi, EncoderRefusesValuesThatDoNotFit) {
  auto t = [](const char* s) { return std::vector<AbiType>{parseAbiType(s)}; };
  // One step past each bound: uint8 ends at 255, unsigned types at 0 from below, and int8 spans
  // -128 to 127. The encoder throws instead of wrapping.
  EXPECT_THROW(abiEncode(t("uint8"), {AbiValue::integer(256)}), pv::Error);
  EXPECT_THROW(abiEncode(t("uint256"), {AbiValue::integer(-1)}), pv::Error);
  EXPECT_THROW(abiEncode(t("int8"), {AbiValue::integer(128)}), pv::Error);
  EXPECT_THROW(abiEncode(t("int8"), {AbiValue::integer(-129)}), pv::Error);
  // Fixed sizes are exact. Three bytes are not padded to bytes4, and one element does not fill
  // uint256[2].
  EXPECT_THROW(abiEncode(t("bytes4"), {AbiValue::bytes({1, 2, 3})}), pv::Error);
  EXPECT_THROW(abiEncode(t("uint256[2]"), {AbiValue::list({AbiValue::integer(1)})}), pv::Error);
  EXPECT_THROW(abiEncode(t("address"), {AbiValue::integer(1)}), pv::Error);
  EXPECT_THROW(abiEncode(t("address"), {}), pv::Error);
  // A negative number is sign-extended over the whole 32-byte word, so -1 as int8 is 64 hex f
  // digits, not just one ff byte.
  EXPECT_EQ(toHex(abiEncode(t("int8"), {AbiValue::integer(-1)})), std::string(64, 'f'));
}

// A decoder that ignored padding would let several byte strings stand for one value, so stray bits
// are refused as well as bad offsets and lengths.
TEST(Abi, StrictDecoderRefusesMalformedData) {
  // Left-pads hex digits to one 32-byte word; the input must have at most 64 digits.
  auto word = [](const std::string& hex) { return std::string(64 - hex.size(), '0') + hex; };
  // 2 + 22 + 40 = 64 digits: a valid 20-byte address whose 12 padding bytes begin with 01.
  const std::string dirtyAddress = "01" + std::string(22, '0') + std::string(40, '2');
  struct Case {
    const char* type;
    std::string hex;
  };
  // For the dynamic types the first word is an offset. 0x40 points to byte 64 of a 32-byte input;
  // 0x20 leads to a length word, and a length of 0x21 asks for 33 bytes where 32 follow. The huge
  // length word has ff on top and 1 at the bottom, so its size shows only if the full 256 bits are
  // examined.
  const Case cases[] = {
      {"address", dirtyAddress},
      {"address", std::string(62, '0')},  // truncated word
      {"bool", word("2")},
      {"uint8", word("100")},
      {"int8", word("80")},  // 128 without sign extension
      {"bytes4", "01020304" + std::string(54, '0') + "01"},
      {"bytes", word("40")},                            // offset past the end
      {"bytes", word("20") + word("21") + word("ff")},  // length beyond the data
      {"bytes", word("20") + word("1") + "01" + std::string(60, '0') + "01"},  // dirty padding
      {"string", word("20") + word("2") + "c328" + std::string(60, '0')},      // invalid UTF-8
      {"address[]", word("20") + word("ffffffff")},                            // absurd length
      {"address[]", word("20") + "ff" + word("1").substr(2)},                  // huge length word
      {"uint256[3]", word("1") + word("2")},
  };
  for (const auto& c : cases)
    EXPECT_THROW(abiDecode({parseAbiType(c.type)}, fromHex(c.hex)), pv::Error)
        << c.type << " " << c.hex;
}

TEST(Abi, TypeAndSignatureParsing) {
  EXPECT_EQ(parseAbiType("uint").canonical(), "uint256");
  EXPECT_EQ(parseAbiType("tuple(address,bytes)[2][]").canonical(), "(address,bytes)[2][]");
  // Integer widths must be multiples of 8 up to 256 with no leading zero, and bytesN allows 1 to
  // 32. Empty tuples, zero-length or enormous arrays and unclosed brackets are refused too.
  for (const char* bad : {"uint7", "uint264", "uint08", "bytes33", "bytes0", "()", "address[0]",
                          "address[", "foo", "uint256[99999999999]", "(uint256,"})
    EXPECT_THROW(parseAbiType(bad), pv::Error) << bad;
  AbiEvent e =
      parseEvent("event Transfer(address indexed from, address indexed to, uint256 value)");
  EXPECT_EQ(e.signature(), "Transfer(address,address,uint256)");
  EXPECT_TRUE(e.inputs[0].indexed);
  EXPECT_FALSE(e.inputs[2].indexed);
  EXPECT_EQ(e.inputs[1].name, "to");
  // indexed belongs to events only, returns needs a list after it, and unknown trailing words are
  // not skipped.
  for (const char* bad : {"transfer(address,uint256", "transfer address,uint256)",
                          "f(address indexed a)", "f() returns", "f() bogus"})
    EXPECT_THROW(parseFunction(bad), pv::Error) << bad;
}

TEST(Abi, AliasedOffsetsCannotInflateTheData) {
  // bytes[] of 64 elements that all point at one 8 KiB payload: 10 KiB of input describing
  // 512 KiB of values.
  const std::size_t n = 64, length = 8192;
  Bytes data(32, 0);
  data[31] = 0x20;  // offset of the array
  // The element count, as a big-endian word at the position the first offset names.
  Hash256 count = toBigEndian32(n);
  data.insert(data.end(), count.begin(), count.end());
  // Element offsets count from just after the count word, so 64 * 32 = 2048 skips the offset table
  // and lands on the shared length word.
  Hash256 offset = toBigEndian32(n * 32);  // every element: right after the offsets
  for (std::size_t i = 0; i < n; ++i) data.insert(data.end(), offset.begin(), offset.end());
  Hash256 len = toBigEndian32(length);
  data.insert(data.end(), len.begin(), len.end());
  // 8192 is a multiple of 32, so the payload needs no padding. The total is 32 + 32 + 2048 + 32 +
  // 8192 = 10336 bytes.
  data.resize(data.size() + length, 0x61);
  try {
    abiDecode({parseAbiType("bytes[]")}, data);
    FAIL();
  } catch (const pv::Error& e) {
    // Each offset and length is valid by itself, so the text is compared to prove that the
    // inflation limit refused the input and not some other check.
    EXPECT_STREQ(e.what(), "invalid ABI data: offsets make the data inflate beyond its size");
  }
}

}  // namespace
}  // namespace pv::codec
