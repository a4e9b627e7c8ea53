/*
 * Pins the conversion between a Tron transaction's raw_data JSON and its protobuf bytes, in both
 * directions. Recorded transactions are encoded, hashed and decoded back, and one hand-made
 * transfer with its known hex serves as the base for the special cases. The encoder tests change
 * that JSON, while the decoder tests mostly append to or rebuild the bytes. Both sides must refuse
 * input that would not survive the round trip unchanged, and the errors name the place by its path
 * inside raw_data.
 */
#include "app/codec/tron/tron_transaction.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "base/error.hpp"
#include "tests/app/codec/codec_fixture.hpp"
#include "tests/support/error_of.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

json fixture(const std::string& name) {
  return testing::codecFixture("tron/" + name);
}

using pv::test::errorOf;

// A TransferContract with Permission_id 2 (tronweb): the base for the hand-made cases below.
json transfer() {
  return json::parse(R"({
    "contract": [{"parameter": {"value": {"amount": 1000000,
        "owner_address": "411a642f0e3c3af545e7acbd38b07251b3990914f1",
        "to_address": "415050a4f4b3f9338c3472dcc01a87c76a144b3c9c"},
      "type_url": "type.googleapis.com/protocol.TransferContract"},
      "type": "TransferContract", "Permission_id": 2}],
    "ref_block_bytes": "3a4b", "ref_block_hash": "0123456789abcdef",
    "expiration": 1700000060000, "timestamp": 1700000000000})");
}
// The 135 bytes that transfer() encodes to. Fields are in order of their numbers, whatever the
// order in the JSON. The encoder tests compare against it and the decoder tests append to it, so a
// change to transfer() has to be carried over here.
constexpr const char* kTransferHex =
    "0a023a4b22080123456789abcdef40e0a499ffbc315a69080112630a2d747970652e676f6f676c65617069732e63"
    "6f6d2f70726f746f636f6c2e5472616e73666572436f6e747261637412320a15411a642f0e3c3af545e7acbd38b0"
    "7251b3990914f11215415050a4f4b3f9338c3472dcc01a87c76a144b3c9c18c0843d28027080d095ffbc31";

TEST(TronTransaction, EncodesAndDecodesLikeTronweb) {
  auto f = fixture("transactions.json");
  // Guards against a fixture that has shrunk or is empty, for which the loop below would pass
  // without checking much.
  ASSERT_GE(f["transactions"].size(), 8u);
  for (const auto& tx : f["transactions"]) {
    SCOPED_TRACE(tx["name"].get<std::string>());
    // The same flag has to go to both directions, because it selects how text and addresses are
    // written in the JSON.
    bool visible = tx["visible"];
    Bytes raw = encodeTronRawData(tx["raw_data"], visible);
    EXPECT_EQ(toHex(raw), tx["raw_data_hex"]);
    EXPECT_EQ(toHex(tronTxId(raw)), tx["txID"]);
    EXPECT_EQ(decodeTronRawData(fromHex(tx["raw_data_hex"].get<std::string>()), visible),
              tx["raw_data"]);
  }
}

TEST(TronTransaction, AcceptsBase58AddressesAndNumbersAsTheNodeDoes) {
  json tx = transfer();
  auto& value = tx["contract"][0]["parameter"]["value"];
  value["owner_address"] = "TCNkawTmcQgYSU8nP8cHswT1QPjharxJr7";
  value["amount"] = "1000000";    // int64_as_string form
  tx["contract"][0]["type"] = 1;  // enum by number
  // The expected bytes still contain the type URL, so the encoder has to derive it from the
  // contract type when the JSON leaves it out.
  tx["contract"][0]["parameter"].erase("type_url");
  // A floating-point JSON number is accepted because its value is whole; 1.5 is refused in the
  // encoder's refusal cases.
  tx["expiration"] = 1700000060000.0;
  EXPECT_EQ(toHex(encodeTronRawData(tx)), kTransferHex);
}

TEST(TronTransaction, EncodesFieldsTheBuildersNeverSet) {
  // ref_block_num (field 3), a negative int64 (ten-byte varint) and an explicit empty owner
  // permission, which is still written because messages are present or absent, not "zero".
  json raw = json::parse(R"({"ref_block_num": 5, "expiration": -1,
    "contract": [{"type": "AccountPermissionUpdateContract",
                  "parameter": {"value": {"owner": {}}}}]})");
  Bytes bytes = encodeTronRawData(raw);
  // The lengths nest: 46 is 70 bytes of contract, made of 2 for the type and 68 for the parameter,
  // whose own length 42 is 66. The last four bytes are a value of length 2 that holds an owner
  // message of length 0.
  EXPECT_EQ(toHex(bytes),
            "1805"
            "40ffffffffffffffffff01"
            "5a46"
            "082e"
            "1242"
            "0a3c747970652e676f6f676c65617069732e636f6d2f70726f746f636f6c2e4163636f756e745065726d"
            "697373696f6e557064617465436f6e7472616374"
            "12021200");
  json back = decodeTronRawData(bytes);
  EXPECT_EQ(back["ref_block_num"], 5);
  EXPECT_EQ(back["expiration"], -1);
  EXPECT_EQ(back["contract"][0]["parameter"]["value"], json::parse(R"({"owner": {}})"));
}

TEST(TronTransaction, EncoderRefusesWhatItCannotRepresentExactly) {
  struct Case {
    std::function<void(json&)> edit;
    const char* error;
  };
  // Each entry spoils one thing in a valid transfer, so the expected path points at exactly that
  // place. The number cases sit just past their limits: 9223372036854775808 is 2^63, one more than
  // a signed 64-bit integer holds, and 4294967296 is 2^32. The position in the hex error counts
  // from zero, so 15 is the last of 16 digits.
  const Case cases[] = {
      {[](json& t) { t["contract"][0]["type"] = "TransferAssetContract"; },
       "raw_data.contract[0].type: unsupported contract type TransferAssetContract"},
      {[](json& t) { t["contract"][0]["type"] = 2; },
       "raw_data.contract[0].type: unsupported contract type 2"},
      {[](json& t) { t["auths"] = json::array(); },
       "raw_data: unknown field \"auths\" in Transaction.raw"},
      {[](json& t) { t["contract"][0]["parameter"]["value"]["asset_name"] = "31"; },
       "raw_data.contract[0].parameter.value: unknown field \"asset_name\" in TransferContract"},
      {[](json& t) { t["contract"][0]["provider"] = "00"; },
       "raw_data.contract[0]: unknown field \"provider\" in Transaction.Contract"},
      {[](json& t) {
         t["contract"][0]["parameter"]["type_url"] =
             "type.googleapis.com/protocol.TriggerSmartContract";
       },
       "raw_data.contract[0].parameter.type_url: "
       "\"type.googleapis.com/protocol.TriggerSmartContract\" does not match contract type "
       "TransferContract"},
      {[](json& t) { t["contract"][0]["parameter"]["value"]["amount"] = 1.5; },
       "raw_data.contract[0].parameter.value.amount: expected an integer, got 1.5"},
      {[](json& t) { t["contract"][0]["parameter"]["value"]["amount"] = 9223372036854775808ull; },
       "raw_data.contract[0].parameter.value.amount: 9223372036854775808 does not fit a signed "
       "64-bit integer"},
      {[](json& t) { t["contract"][0]["Permission_id"] = 4294967296ll; },
       "raw_data.contract[0].Permission_id: 4294967296 does not fit a 32-bit integer"},
      {[](json& t) { t["ref_block_hash"] = "0123456789abcdeg"; },
       "raw_data.ref_block_hash: invalid hex: unexpected character at position 15"},
      {[](json& t) { t["contract"][0]["parameter"]["value"]["to_address"] = "TNotAnAddress"; },
       "raw_data.contract[0].parameter.value.to_address: \"TNotAnAddress\" is neither hex nor a "
       "base58check address (base58check checksum mismatch)"},
      {[](json& t) { t["contract"] = json::object(); },
       "raw_data.contract: expected a list, got {}"},
      {[](json& t) { t["contract"][0].erase("parameter"); },
       "raw_data.contract[0]: contract has no parameter"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one edit cannot leak into the next and be reported in
    // its place.
    json tx = transfer();
    c.edit(tx);
    EXPECT_EQ(errorOf([&] { encodeTronRawData(tx); }), c.error);
  }
}

TEST(TronTransaction, DecoderRefusesAnythingThatWouldNotEncodeBack) {
  Bytes good = fromHex(kTransferHex);
  // Puts bytes behind a complete message. Its last field is number 14, so a following field 1 is
  // out of order and another field 14 is a repeat, and a broken tail is reported at offset 135,
  // the length of the good part.
  auto withTail = [&](const char* hex) {
    Bytes b = good;
    Bytes tail = fromHex(hex);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // The transfer's contract field with its parameter swapped for `any` and `extra` appended.
  auto contract = [](const std::string& body) {
    Bytes inner = fromHex(body);
    Bytes out = fromHex("0a023a4b");
    out.push_back(0x5a);
    // One byte is a valid length varint only up to 127, so bodies must stay below 128 bytes. The
    // longest one used here has 55.
    out.push_back(static_cast<std::uint8_t>(inner.size()));
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
  };
  const std::string transferUrl =
      "0a2d747970652e676f6f676c65617069732e636f6d2f70726f746f636f6c2e5472616e73666572436f6e7472"
      "616374";
  auto any = [&](const std::string& tail) {
    // The body is hex text, two digits to a byte, which is why its size is halved for the length
    // byte. The URL field takes 2 + 45 = 47 bytes, so a bad tag right behind it is reported at
    // offset 47.
    std::string body = transferUrl + tail;
    return "12" + toHex(Bytes{static_cast<std::uint8_t>(body.size() / 2)}) + body;
  };
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // The order of the decoder's checks shows in some cases. 4080808000 is a zero spread over four
  // bytes and is refused as padded, while the plain zero in 4000 is refused as an explicit
  // default. Type 2 is refused as unsupported although the parameter after it is empty as well.
  // Padding is refused in the tag, the length and the value alike, since the encoder would write
  // the shorter form and the bytes would differ.
  const Case cases[] = {
      {withTail("6200"), "raw_data: unknown field 12 in Transaction.raw"},
      {withTail("0a023a4b"), "raw_data: field 1 is out of order"},
      {withTail("7001"), "raw_data: field 14 appears twice"},
      {withTail("9001ffffffffffffffffffff01"), "raw_data: protobuf varint is longer than 10 bytes"},
      {withTail("5205"),
       "raw_data: protobuf field 10 at offset 135 is truncated: length 5, 0 "
       "bytes left"},
      {withTail("920100"), "raw_data.fee_limit: wrong wire type 2 for field 18"},
      {fromHex("0a82003a4b"), "raw_data: field 1 at offset 0 uses a padded varint"},
      {fromHex("c0003a"), "raw_data: field 8 at offset 0 uses a padded varint"},
      {fromHex("4080808000"), "raw_data: field 8 at offset 0 uses a padded varint"},
      {fromHex("0a00"),
       "raw_data.ref_block_bytes: default value written explicitly (not the "
       "node's encoding)"},
      {fromHex("4000"),
       "raw_data.expiration: default value written explicitly (not the node's "
       "encoding)"},
      {contract("0802"
                "1200"),
       "raw_data.contract[0].type: unsupported contract type 2"},
      {contract("1200"), "raw_data.contract[0]: contract has no type"},
      {contract("0801"), "raw_data.contract[0]: contract has no parameter"},
      {contract("0801" + any("1a00")), "raw_data.contract[0].parameter: unknown field 3 in Any"},
      {contract("0801" + any("12022001")),
       "raw_data.contract[0].parameter.value: unknown field 4 in TransferContract"},
      {contract("0801" + any("1200")),
       "raw_data.contract[0].parameter.value: default value written explicitly (not the node's "
       "encoding)"},
      {contract("081f" + any("")),
       "raw_data.contract[0].parameter.type_url does not match contract type TriggerSmartContract"},
      {contract("0801" + any("0000")),
       "raw_data.contract[0].parameter: protobuf field at offset 47 has tag 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { decodeTronRawData(c.bytes); }), c.error);
}

TEST(TronTransaction, VisibleFormNeedsUtf8Memo) {
  // Field 10 with the two bytes ff 00. The byte ff cannot occur in UTF-8, so the memo can be shown
  // as hex but not as text, and the decoder refuses instead of replacing characters.
  Bytes raw = fromHex("5202ff00");
  EXPECT_EQ(decodeTronRawData(raw)["data"], "ff00");
  EXPECT_EQ(errorOf([&] { decodeTronRawData(raw, true); }), "raw_data.data: not UTF-8 text");
}

}  // namespace
}  // namespace pv::codec
