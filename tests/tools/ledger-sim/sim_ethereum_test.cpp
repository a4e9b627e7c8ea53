/*
 * Drives the simulated Ethereum app with raw APDUs and judges its signatures by recovering the
 * signer's address from a digest computed outside the device. Typed data goes in as a stream of
 * definitions and values, followed by a separate signing command; transactions go in as the path
 * and the serialized bytes, cut into chunks. The tests also read the screen rows, which show what
 * the user was asked to approve. Status 0x9000 means success, and the helpers stop at the first
 * other status, so a refusal shows up as that status.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/eip712.hpp"
#include "app/codec/secp256k1.hpp"
#include "tests/host/ledger/eip712_stream.hpp"
#include "tests/support/sim_support.hpp"
#include "tools/ledger-sim/sim_environment.hpp"
#include "tests/support/safe_tx_recording.hpp"

namespace pv::test {
namespace {

using nlohmann::json;

const std::string kPath = "44'/60'/0'/0/0";
const std::string kAddress = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";

// The fixture is built anew for each test, so settings, decisions and half-finished sessions do
// not leak from one test into the next.
class SimEthereumTest : public ::testing::Test {
 protected:
  SimEthereumTest() {
    sim::SimConfig config;
    config.mnemonic = sim::kStandardTestMnemonic;
    device = std::make_unique<sim::SimDevice>(config);
    device->startApp("Ethereum");
  }

  // Streams the typed data and signs; the address the signature recovers to over `digest`.
  std::string signTypedData(const std::vector<Bytes>& stream, const codec::Hash256& digest) {
    // Stops at the first refusal and returns its status in decimal, so a caller can tell a refusal
    // from a signature by another key, which comes back as an address starting with 0x.
    for (const auto& a : stream) {
      const auto answer = send(*device, a);
      if (answer.sw != 0x9000) return "status " + std::to_string(answer.sw);
    }
    // The signing command carries only the path; the data to sign is what the device gathered from
    // the stream before it.
    const auto signed_ = send(*device, apdu(0xE0, 0x0C, 0x00, 0x01, pathBytes(kPath)));
    if (signed_.sw != 0x9000) return "status " + std::to_string(signed_.sw);
    EXPECT_EQ(signed_.data.size(), 65u);
    // The device answers v, r, s, while recoverAddress takes r, s, v, so the first byte moves to
    // the end. For typed data v is 27 or 28.
    Bytes rsv(signed_.data.begin() + 1, signed_.data.end());
    rsv.push_back(signed_.data[0]);
    EXPECT_TRUE(rsv[64] == 27 || rsv[64] == 28);
    return codec::toChecksumAddress(codec::recoverAddress(digest, rsv));
  }

  std::unique_ptr<sim::SimDevice> device;
};

// The Safe transaction of the recorded Ledger library trace, as typed data.
json safeTx(const std::string& data = "0x") {
  // The argument is pasted into the JSON as the data field's text, so it has to be 0x-prefixed
  // hex. The default is empty bytes.
  return json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "SafeTx": [{"name": "to", "type": "address"}, {"name": "value", "type": "uint256"},
                 {"name": "data", "type": "bytes"}, {"name": "operation", "type": "uint8"},
                 {"name": "safeTxGas", "type": "uint256"}, {"name": "baseGas", "type": "uint256"},
                 {"name": "gasPrice", "type": "uint256"}, {"name": "gasToken", "type": "address"},
                 {"name": "refundReceiver", "type": "address"}, {"name": "nonce", "type": "uint256"}]},
    "primaryType": "SafeTx",
    "domain": {"chainId": 11155111, "verifyingContract": "0x1111111111111111111111111111111111111111"},
    "message": {"to": "0x2222222222222222222222222222222222222222", "value": 1000, "data": ")" +
                     data + R"(",
                "operation": 0, "safeTxGas": 0, "baseGas": 0, "gasPrice": 0,
                "gasToken": "0x0000000000000000000000000000000000000000",
                "refundReceiver": "0x0000000000000000000000000000000000000000", "nonce": 5}})");
}

TEST_F(SimEthereumTest, SignsTheRecordedSafeTxStreamOverTheEip712Digest) {
  std::vector<Bytes> stream;
  for (const char* a : pv::test::kRecordedSafeTxApdus) stream.push_back(codec::fromHex(a));
  // This ties the streamer to the recorded trace, which lets the other tests use it for data that
  // has no recording.
  EXPECT_EQ(Eip712Stream(safeTx()).apdus, stream) << "the test's own streamer agrees with Ledger's";
  EXPECT_EQ(signTypedData(stream, codec::eip712Hash(safeTx())), kAddress);
  // The rows have to show the message and domain values themselves, since a correct signature
  // alone would not prove what the user saw.
  EXPECT_TRUE(screenHas(*device, "to", "0x2222222222222222222222222222222222222222"));
  EXPECT_TRUE(screenHas(*device, "value", "1000"));
  EXPECT_TRUE(screenHas(*device, "domain.chainId", "11155111"));
  EXPECT_TRUE(screenHas(*device, "Decision", "Approve"));
}

TEST_F(SimEthereumTest, RebuildsNestedStructsArraysAndLongValues) {
  const json mail = json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                       {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
      "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"}, {"name": "contents", "type": "string"}]},
    "primaryType": "Mail",
    "domain": {"name": "Ether Mail", "version": "1", "chainId": 1,
               "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
    "message": {"from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
                "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
                "contents": "Hello, Bob!"}})");
  // The digest the EIP-712 document gives for its own example.
  const Bytes published =
      codec::fromHex("be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
  // The published digest is used in place of eip712Hash, so a mistake shared by the device and the
  // app's own hashing cannot hide here.
  codec::Hash256 digest;
  std::copy(published.begin(), published.end(), digest.begin());
  EXPECT_EQ(signTypedData(Eip712Stream(mail).apdus, digest), kAddress);
}

TEST_F(SimEthereumTest, RebuildsArraysOfStructsAndOfFixedArrays) {
  // 300 bytes and their 2-byte length make 302, more than one APDU holds, so this value also tests
  // joining chunks inside a larger message.
  std::string longBytes = "0x";
  for (int i = 0; i < 300; ++i) longBytes += "ab";
  const json data = json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "chainId", "type": "uint256"}],
      "Owner": [{"name": "who", "type": "address"}, {"name": "tags", "type": "string[]"}],
      "Batch": [{"name": "owners", "type": "Owner[]"}, {"name": "grid", "type": "uint16[2][]"},
                {"name": "delta", "type": "int8"}, {"name": "small", "type": "int256"},
                {"name": "flag", "type": "bool"}, {"name": "salt", "type": "bytes32"},
                {"name": "blob", "type": "bytes"}, {"name": "none", "type": "address[]"}]},
    "primaryType": "Batch",
    "domain": {"name": "Batches", "chainId": 1},
    "message": {
      "owners": [{"who": "0x1111111111111111111111111111111111111111", "tags": ["a", "bc"]},
                 {"who": "0x2222222222222222222222222222222222222222", "tags": []}],
      "grid": [[1, 2], [65535, 0], [7, 8]],
      "delta": -3, "small": "-1", "flag": true,
      "salt": "0x00000000000000000000000000000000000000000000000000000000000000ff",
      "blob": ")" + longBytes + R"(", "none": []}})");
  const auto stream = Eip712Stream(data).apdus;
  // The message mixes a nested array, an empty array, negative numbers and a fixed array inside an
  // open one. If one of them were encoded wrongly, the digest would differ and another address
  // would be recovered.
  EXPECT_EQ(signTypedData(stream, codec::eip712Hash(data)), kAddress);
  EXPECT_TRUE(screenHas(*device, "delta", "-3"));
  EXPECT_TRUE(screenHas(*device, "owners[0].tags[1]", "bc"));

  // One byte changed anywhere in the stream and the signature no longer verifies.
  auto tampered = stream;
  // The size is the 5-byte header, the 2-byte length and 2 bytes of value. Only the first match is
  // changed.
  for (auto& a : tampered)
    if (a[1] == 0x1C && a[3] == 0xFF && a.size() == 5 + 2 + 2) {  // a two-byte value
      // Changing the last byte leaves both lengths right, so the stream is still well formed and
      // only its meaning differs.
      a.back() ^= 0x01;
      break;
    }
  const auto other = signTypedData(tampered, codec::eip712Hash(data));
  EXPECT_NE(other, kAddress);
  // An address, not a status text, shows that the device did sign, but over a different digest.
  EXPECT_EQ(other.rfind("0x", 0), 0u) << other;
}

TEST_F(SimEthereumTest, ValueChunksSplitAtTwoHundredFiftyFiveBytes) {
  // 253 bytes of data and their 2-byte length fill one APDU; 254 bytes need a second one.
  for (int length : {253, 254}) {
    std::string data = "0x";
    for (int i = 0; i < length; ++i) data += "5a";
    const auto stream = Eip712Stream(safeTx(data)).apdus;
    std::vector<std::pair<int, std::size_t>> chunks;  // P1, data length
    for (const auto& a : stream) {
      // P2 0xFF marks a field value. The other values of this message take at most 32 bytes and
      // their length, so a size above 100 picks out the data field.
      const bool longValue = a[1] == 0x1C && a[3] == 0xFF && a[4] > 100;
      // P1 1 says that more of the value follows, so the next APDU belongs to it however short it
      // is. For 254 bytes the total is 256: one chunk of 255 with P1 1, then one of 1 with P1 0.
      const bool continuation = !chunks.empty() && chunks.back().first == 1;
      if (longValue || continuation) chunks.emplace_back(a[2], a[4]);
    }
    if (length == 253)
      EXPECT_EQ(chunks, (std::vector<std::pair<int, std::size_t>>{{0, 255}}));
    else
      EXPECT_EQ(chunks, (std::vector<std::pair<int, std::size_t>>{{1, 255}, {0, 1}}));
    EXPECT_EQ(signTypedData(stream, codec::eip712Hash(safeTx(data))), kAddress) << length;
  }
}

TEST_F(SimEthereumTest, AnInterruptedSessionIsStuckUntilTheAppRestarts) {
  const auto stream = Eip712Stream(safeTx()).apdus;
  // Twenty APDUs get past the definitions and the domain and into the message's fields, so the
  // session is really half done when the stream starts again.
  for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(send(*device, stream[i]).sw, 0x9000);
  // The link dropped mid-stream; the next signing starts over.
  EXPECT_EQ(send(*device, stream[0]).sw, 0x6A00);
  // Quitting to the dashboard and opening the app again drops the unfinished session, after which
  // the same stream signs normally.
  EXPECT_EQ(send(*device, apdu(0xB0, 0xA7, 0, 0)).sw, 0x9000);
  EXPECT_EQ(send(*device, openAppApdu("Ethereum")).sw, 0x9000);
  EXPECT_EQ(signTypedData(stream, codec::eip712Hash(safeTx())), kAddress);
}

TEST_F(SimEthereumTest, RefusalsBySettingAndByTheUser) {
  const auto stream = Eip712Stream(safeTx()).apdus;
  device->changeSettings([](sim::DeviceSettings& s) { s.ethBlindSigning = false; });
  // Refused at the message's root, where the review would begin.
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const auto sw = send(*device, stream[i]).sw;
    // The first 17 are the domain type with its 2 fields (3), SafeTx with its 10 fields (11), and
    // the domain's root with its 2 values (3). Index 17 is therefore the message's root.
    if (i < 17)
      ASSERT_EQ(sw, 0x9000) << i;
    else {
      EXPECT_EQ(i, 17u);
      EXPECT_EQ(sw, 0x6A80);
      break;
    }
  }
  // Blind signing is still off here; showing the fields in full is what lets the review go ahead.
  // The stream begins again without restarting the app, unlike after an interruption.
  device->changeSettings([](sim::DeviceSettings& s) { s.ethVerboseEip712 = true; });
  device->setDecision(sim::Decision::Reject);
  EXPECT_EQ(signTypedData(stream, codec::eip712Hash(safeTx())), "status " + std::to_string(0x6985));
  EXPECT_TRUE(screenHas(*device, "Decision", "Reject"));
  // The signing command is sent without a new stream, so success here would mean that rejected
  // data had been kept.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x0C, 0x00, 0x01, pathBytes(kPath))).sw, 0x6A80)
      << "nothing left to sign after a refusal";
}

// The value is 10^16 wei, which the screen shows as 0.01 ETH. Passing nullopt leaves the recipient
// unset, as in a contract creation.
codec::Eip1559Tx transaction(
    Bytes data, std::optional<std::string> to = "0x2222222222222222222222222222222222222222") {
  codec::Eip1559Tx tx;
  tx.chainId = 11155111;
  tx.nonce = 7;
  tx.maxPriorityFeePerGas = 1'000'000'000;
  tx.maxFeePerGas = 30'000'000'000ull;
  tx.gas = 200'000;
  if (to) tx.to = codec::parseAddress(*to);
  tx.value = codec::parseU256("10000000000000000");
  tx.data = std::move(data);
  return tx;
}

// Sends path ‖ payload in 255-byte chunks; the signature's y-parity is the device's v.
Answer signTransaction(sim::SimDevice& device, const Bytes& payload) {
  // The path takes 21 bytes (a count and five indexes of four), so the first chunk has room for
  // 234 bytes of the payload.
  const Bytes all = concat(pathBytes(kPath), payload);
  Answer last;
  for (std::size_t offset = 0; offset < all.size(); offset += 255) {
    const std::size_t n = std::min<std::size_t>(255, all.size() - offset);
    // P1 tells the first chunk from the later ones but does not mark the last, so the end has to
    // follow from the length inside the RLP payload.
    last = send(device, apdu(0xE0, 0x04, offset == 0 ? 0x00 : 0x80, 0x00,
                             Bytes(all.begin() + offset, all.begin() + offset + n)));
    if (last.sw != 0x9000) break;
  }
  return last;
}

TEST_F(SimEthereumTest, SignsAnEip1559TransactionSentInChunks) {
  // 300 bytes of 0x42 need a second chunk and are no call the device can explain, hence the blind
  // signing warning.
  const auto tx = transaction(Bytes(300, 0x42));
  const auto answer = signTransaction(*device, codec::serializeUnsigned(tx));
  ASSERT_EQ(answer.sw, 0x9000);
  ASSERT_EQ(answer.data.size(), 65u);
  // For this transaction type v is the bare parity, 0 or 1, not 27 or 28 as for typed data.
  EXPECT_LE(answer.data[0], 1);
  Bytes rsv(answer.data.begin() + 1, answer.data.end());
  rsv.push_back(answer.data[0]);
  EXPECT_EQ(codec::toChecksumAddress(codec::recoverAddress(codec::signingHash(tx), rsv)), kAddress);
  EXPECT_TRUE(screenHas(*device, "Warning", "Blind signing ahead"));
  EXPECT_TRUE(screenHas(*device, "Amount", "0.01 ETH"));

  device->changeSettings([](sim::DeviceSettings& s) { s.ethBlindSigning = false; });
  EXPECT_EQ(signTransaction(*device, codec::serializeUnsigned(tx)).sw, 0x6A80);
  // The type byte 2 and a list of just three one-byte items, which is too few for an EIP-1559
  // transaction.
  EXPECT_EQ(signTransaction(*device, codec::fromHex("02c3010203")).sw, 0x6A80);
}

TEST_F(SimEthereumTest, ClearSignsAnErc20TransferWithItsDescriptor) {
  device->changeSettings([](sim::DeviceSettings& s) { s.ethBlindSigning = false; });
  const std::string token = "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238";
  // The selector of transfer(address,uint256), the recipient padded to 32 bytes, and the amount
  // 0x16e360, which is 1,500,000.
  const Bytes call = codec::fromHex(
      "a9059cbb0000000000000000000000003333333333333333333333333333333333333333"
      "000000000000000000000000000000000000000000000000000000000016e360");
  // ticker, address, decimals, chain id, then Ledger's signature (not checked by the simulator)
  const Bytes descriptor = concat(concat(Bytes{4, 'U', 'S', 'D', 'C'}, codec::fromHex(token)),
                                  codec::fromHex("0000000600aa36a73045022100"));
  // The descriptor goes first. With its 6 decimals the device can show 1,500,000 as 1.5 USDC and
  // sign although blind signing is off.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x0A, 0, 0, descriptor)).sw, 0x9000);
  const auto answer = signTransaction(*device, codec::serializeUnsigned(transaction(call, token)));
  EXPECT_EQ(answer.sw, 0x9000);
  EXPECT_TRUE(screenHas(*device, "Amount", "1.5 USDC"));
  EXPECT_TRUE(screenHas(*device, "To", "0x3333333333333333333333333333333333333333"));
}

}  // namespace
}  // namespace pv::test
