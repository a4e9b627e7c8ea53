/*
 * Runs the EVM signer against a simulated Ledger and checks signatures, screens and APDUs
 * together. A request goes through the session to the signer, over the transport to the simulator,
 * which signs with its own keys; the tests then recover the address from the signature and compare
 * it with those keys. Metadata files written under the rig's home directory decide which
 * descriptors the signer can find. The fixture connects the device and opens the Ethereum app
 * before each test, then empties the APDU log, so what a test reads from the log is its own
 * traffic.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/evm/abi.hpp"
#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/eip712.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/device/evm_signer.hpp"
#include "app/device/ledger_error_message.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/device/transport_errors.hpp"
#include "tests/support/sim_rig.hpp"
#include "tests/support/sim_support.hpp"

namespace pv::device {
namespace {

using namespace test;
using nlohmann::json;

// Here the Safe transaction carries real call data, 68 bytes for a token transfer of 1,000,000
// units (0xf4240). With its two-byte length it still fits in one value APDU, which the APDU count
// in the first test relies on.
const char* kSafeTx = R"({
  "domain": {"chainId": 11155111, "verifyingContract": "0x1111111111111111111111111111111111111111"},
  "types": {
    "EIP712Domain": [{"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
    "SafeTx": [
      {"name": "to", "type": "address"}, {"name": "value", "type": "uint256"},
      {"name": "data", "type": "bytes"}, {"name": "operation", "type": "uint8"},
      {"name": "safeTxGas", "type": "uint256"}, {"name": "baseGas", "type": "uint256"},
      {"name": "gasPrice", "type": "uint256"}, {"name": "gasToken", "type": "address"},
      {"name": "refundReceiver", "type": "address"}, {"name": "nonce", "type": "uint256"}]
  },
  "primaryType": "SafeTx",
  "message": {"to": "0x2222222222222222222222222222222222222222", "value": "1000",
    "data": "0xa9059cbb000000000000000000000000333333333333333333333333333333333333333300000000000000000000000000000000000000000000000000000000000f4240",
    "operation": 0, "safeTxGas": 0, "baseGas": 0, "gasPrice": "0",
    "gasToken": "0x0000000000000000000000000000000000000000",
    "refundReceiver": "0x0000000000000000000000000000000000000000", "nonce": 5}
})";

const char* kToken = "0xdAC17F958D2ee523a2206206994597C13D831ec7";
// The requests in these tests name no path, so comparing with the key at this path also checks the
// signer's default.
const char* kPath = "44'/60'/0'/0/0";

// Base64 turns each started group of three bytes into four characters, so 4 bytes need 8.
// EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator and not
// past the buffer.
std::string base64(const codec::Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  return out;
}

// One record of Ledger's ERC-20 descriptor list, with a stand-in signature (the device's check of
// Ledger's key is not modelled).
codec::Bytes erc20Record(const std::string& ticker, const std::string& address,
                         std::uint32_t decimals, std::uint32_t chainId) {
  codec::Bytes r;
  r.reserve(128);  // one allocation; GCC 12 misreads the growth path of a one-byte vector
  // The ticker has a one-byte length in front because it is the one part of the record whose size
  // varies before the signature. For USDT the record comes to 1 + 4 + 20 + 4 + 4 + 70 = 103 bytes.
  r.push_back(static_cast<std::uint8_t>(ticker.size()));
  r.insert(r.end(), ticker.begin(), ticker.end());
  const auto a = codec::parseAddress(address);
  r.insert(r.end(), a.begin(), a.end());
  // Decimals and chain id are both written as four big-endian bytes, in this order: 6 becomes 00
  // 00 00 06.
  for (std::uint32_t v : {decimals, chainId})
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(static_cast<std::uint8_t>(v >> shift));
  r.insert(r.end(), 70, 0x30);
  return r;
}

// Packs the records into one blob, each behind a four-byte big-endian length, and stores it as a
// JSON string of base64. The directory is named by the chain id, so a list is found for that chain
// alone. Writing again for the same chain replaces the earlier file.
void writeErc20List(const std::filesystem::path& root, std::uint32_t chainId,
                    const std::vector<codec::Bytes>& records) {
  codec::Bytes blob;
  for (const auto& r : records) {
    // A record of 103 bytes is preceded by 00 00 00 67; a reader needs this to find where the next
    // record starts.
    for (int shift = 24; shift >= 0; shift -= 8)
      blob.push_back(static_cast<std::uint8_t>(r.size() >> shift));
    blob.insert(blob.end(), r.begin(), r.end());
  }
  const auto file = root / "evm" / std::to_string(chainId) / "erc20-signatures.json";
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete before a signer reads it.
  std::ofstream(file) << json(base64(blob)).dump();
}

// Builds a call to the token contract with fixed arguments, a recipient and 1,500,000 units. The
// signature text decides the selector, so the same helper serves transfer and approve, which take
// the same argument types.
codec::Eip1559Tx tokenCall(const char* signature, std::uint64_t chainId) {
  codec::Eip1559Tx tx;
  tx.chainId = chainId;
  tx.nonce = 7;
  tx.maxPriorityFeePerGas = 1'000'000'000;
  tx.maxFeePerGas = 30'000'000'000ull;
  tx.gas = 65'000;
  tx.to = codec::parseAddress(kToken);
  tx.data = codec::encodeFunctionCall(
      signature,
      {codec::AbiValue::address(codec::parseAddress("0x3333333333333333333333333333333333333333")),
       codec::AbiValue::integer(1'500'000)});
  return tx;
}

std::string hexOf(const codec::Bytes& b) {
  return codec::toHex(b);
}

// Shared state is the rig, built anew for each test: device settings, decisions and metadata files
// changed in one test don't reach another.
class EvmSignerSimTest : public ::testing::Test {
 protected:
  // The log is emptied last, after the app has been opened; otherwise the exact APDU counts and
  // the checks for an empty log would include the connection traffic.
  EvmSignerSimTest() {
    rig.connectUsb();
    rig.run([&]() -> asio::awaitable<void> {
      const auto family = domain::ChainFamily::Evm;
      co_await rig.session.ensureChainApp(family);
    });
    rig.takeApdus();
  }
  // Runs the signing coroutine to its end on the rig. An error thrown while signing comes out of
  // this call, which is what the try blocks in the tests depend on.
  domain::SignedResult sign(domain::SigningRequest request) {
    return rig.run([&]() -> asio::awaitable<domain::SignedResult> {
      co_return co_await rig.session.evm().sign(request);
    });
  }
  // Filling typedData leads to the EIP-712 route; a transaction goes into payload as unsigned
  // bytes instead.
  domain::SigningRequest typedRequest(const std::string& typed = kSafeTx) {
    domain::SigningRequest r;
    r.typedData = typed;
    return r;
  }
  domain::SigningRequest txRequest(const codec::Eip1559Tx& tx) {
    domain::SigningRequest r;
    r.payload = codec::serializeUnsigned(tx);
    return r;
  }
  // Reads the expected address straight from the simulator's keys and not from the signer's
  // answer, so a wrong address in the result can't confirm itself.
  codec::Address payer() {
    return codec::parseAddress(rig.device->keys().ethAddress(sim::parsePath(kPath)));
  }

  SimRig rig;
};

TEST_F(EvmSignerSimTest, SafeTxIsStreamedFieldByFieldAndItsSignatureRecoversToTheDevice) {
  const auto result = sign(typedRequest());
  ASSERT_EQ(result.signature.size(), 65u);
  // Typed-data signatures end in 27 or 28, whereas the transaction tests below expect the bare
  // parity, 0 or 1.
  EXPECT_TRUE(result.signature[64] == 27 || result.signature[64] == 28);
  // The simulator signs the digest it rebuilt from the streamed fields: a wrong byte anywhere in
  // the stream would recover to another address.
  const auto digest = codec::eip712Hash(json::parse(kSafeTx));
  EXPECT_EQ(codec::recoverAddress(digest, result.signature), payer());
  // signerAddress goes through the checksum form before parsing, so the comparison is on the
  // address bytes and not on letter case.
  EXPECT_EQ(codec::parseAddress(codec::checksumAddress(result.signerAddress)), payer());

  const auto apdus = rig.takeApdus();
  // One app query, then 14 definitions (two struct names, 2 + 10 fields), 14 values (two struct
  // names, 2 + 10 fields), the sign command and the address request. That puts the definitions at
  // index 1 to 14, the values at 15 to 28, and the last two at 29 and 30.
  ASSERT_EQ(apdus.size(), 1u + 14 + 14 + 1 + 1);
  EXPECT_EQ(hexOf(apdus.front()), "b001000000");
  EXPECT_EQ(hexOf(apdus[1]), "e01a00000c454950373132446f6d61696e");
  EXPECT_EQ(hexOf(apdus[15]), "e01c00000c454950373132446f6d61696e");
  // The data is the path: a count of 05, then five big-endian words with the top bit set on the
  // hardened ones, so 44' is 8000002c.
  EXPECT_EQ(hexOf(apdus[29]), "e00c000115058000002c8000003c800000000000000000000000");
  EXPECT_EQ(hexOf(apdus[30]), "e002000015058000002c8000003c800000000000000000000000");
  // The device showed the message fields, the call data among them.
  EXPECT_TRUE(pv::test::screenHas(*rig.device, "Decision", "Approve"));
}

TEST_F(EvmSignerSimTest, ATypedDataVOfZeroOrOneFromTheDeviceBecomes27Or28) {
  rig.device->changeSettings([](sim::DeviceSettings& s) { s.ethTypedDataVParity = true; });
  // The observer is stored in the hub and holds its own share of this vector, so the vector lives
  // as long as the observer can be called.
  auto deviceV = std::make_shared<std::vector<std::uint8_t>>();
  rig.session.hub().observeExchanges(
      [deviceV](const codec::Bytes& apdu, const codec::Bytes& answer) {
        // Picks out the answer to the sign command: v, r and s (1 + 32 + 32) plus two status bytes
        // make 67. The device puts v first, while the finished signature carries it last, at index
        // 64.
        if (apdu.size() > 1 && apdu[1] == 0x0C && answer.size() == 67)
          deviceV->push_back(answer[0]);
      });
  const auto digest = codec::eip712Hash(json::parse(kSafeTx));
  const auto result = sign(typedRequest());
  ASSERT_EQ(deviceV->size(), 1u);
  // Without this check the test would also pass if the setting had no effect and the device had
  // answered 27 or 28 all along.
  EXPECT_LE(deviceV->front(), 1);  // the device did answer with the parity
  ASSERT_EQ(result.signature.size(), 65u);
  EXPECT_EQ(result.signature[64], deviceV->front() + 27);
  EXPECT_EQ(codec::recoverAddress(digest, result.signature), payer());
  EXPECT_EQ(codec::parseAddress(codec::checksumAddress(result.signerAddress)), payer());
}

TEST_F(EvmSignerSimTest, RefusalsOnTheDeviceReachTheUserAsTheirMessages) {
  // A refusal arrives as a status word from the device, so it's caught as the transport's error
  // type and then mapped to the user's text.
  rig.device->setDecision(sim::Decision::Reject);
  try {
    sign(typedRequest());
    ADD_FAILURE() << "signed a rejected message";
  } catch (const TransportStatusError& e) {
    EXPECT_EQ(ledgerErrorMessage(e, domain::ChainFamily::Evm).text, "Rejected on the device");
  }

  // Approval is restored first, so the second failure can come from the setting alone.
  rig.device->setDecision(sim::Decision::Approve);
  rig.device->changeSettings([](sim::DeviceSettings& s) { s.ethBlindSigning = false; });
  try {
    sign(typedRequest());
    ADD_FAILURE() << "signed without a way to show the message";
  } catch (const Error& e) {
    // This error carries the message key as its text, and the mapping has to find the same key
    // from it.
    EXPECT_STREQ(e.what(), "blindSigningRequired");
    EXPECT_EQ(ledgerErrorMessage(e, domain::ChainFamily::Evm).key, "blindSigningRequired");
  }
}

TEST_F(EvmSignerSimTest, AnUnfinishedTypedDataSessionRestartsTheAppAndAsksForAnotherTry) {
  // A signing interrupted earlier left a struct definition in the app.
  rig.run([&]() -> asio::awaitable<void> {
    auto t = rig.session.hub().current();
    std::string name("EIP712Domain");
    // One struct name sent outside a signing is enough to leave the app in the middle of a
    // definition. It goes through the current transport directly, past the signer.
    co_await t->send(0xE0, 0x1A, 0x00, 0x00, codec::Bytes(name.begin(), name.end()));
  });
  try {
    sign(typedRequest());
    ADD_FAILURE() << "signed into a stale session";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "eip712ContextStuck");
    EXPECT_EQ(ledgerErrorMessage(e, domain::ChainFamily::Evm).text,
              "The Ethereum app was still holding an unfinished signing session. It has been "
              "restarted — approve again.");
  }
  // The app must be running again after the error; the next attempt then succeeds with no help
  // from the test.
  EXPECT_EQ(rig.device->runningApp(), "Ethereum");
  const auto result = sign(typedRequest());
  EXPECT_EQ(codec::recoverAddress(codec::eip712Hash(json::parse(kSafeTx)), result.signature),
            payer());
}

TEST_F(EvmSignerSimTest, ATokenTransferIsClearSignedWithItsDescriptor) {
  // The list holds two tokens, so the signer has to choose the record by contract address and not
  // just take what the file contains.
  writeErc20List(rig.home.path() / "metadata", 1,
                 {erc20Record("USDT", kToken, 6, 1),
                  erc20Record("OTHER", "0x4444444444444444444444444444444444444444", 18, 1)});
  const auto tx = tokenCall("transfer(address,uint256)", 1);
  const auto result = sign(txRequest(tx));
  ASSERT_EQ(result.signature.size(), 65u);
  EXPECT_LE(result.signature[64], 1);
  EXPECT_EQ(codec::recoverAddress(codec::signingHash(tx), result.signature), payer());
  EXPECT_EQ(codec::parseAddress(codec::checksumAddress(result.signerAddress)), payer());
  // The amount proves that the descriptor reached the device: 1,500,000 units at 6 decimals read
  // as 1.5, and the ticker comes from the record.
  EXPECT_TRUE(pv::test::screenHas(*rig.device, "Amount", "1.5 USDT"));
  std::vector<std::string> headers;
  for (const auto& a : rig.takeApdus())
    headers.push_back(codec::toHex(codec::ByteView(a).first(4)));
  // The descriptor has to precede the transaction, because the device needs it while it parses the
  // call. The transaction fits in one chunk, so there is a single e004 header, and the address
  // request comes last.
  EXPECT_EQ(headers, (std::vector<std::string>{"e00a0000", "e0040000", "e0020000"}));
}

TEST_F(EvmSignerSimTest, APayloadThatIsNoUnsignedTransactionIsRefusedBeforeAnyApdu) {
  const auto tx = tokenCall("transfer(address,uint256)", 1);
  codec::Eip1559Signature signature;
  // Any values will do for r and s; they merely turn the transaction into its signed form.
  signature.r = 1;
  signature.s = 1;
  // The four cases are a type byte with an empty list, nothing at all, a different type byte, and
  // a complete transaction that already has its signature.
  for (codec::Bytes payload : {codec::Bytes{0x02, 0xc0}, codec::Bytes{}, codec::Bytes{0x01, 0x02},
                               codec::serializeSigned(tx, signature)}) {
    domain::SigningRequest request;
    request.payload = payload;
    try {
      sign(request);
      ADD_FAILURE() << "signed " << codec::toHex(payload);
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), kRefuseBlindSigning);
    }
  }
  // The refusals must happen while the payload is being read: the log is still empty after all
  // four attempts.
  EXPECT_TRUE(rig.takeApdus().empty());
}

TEST_F(EvmSignerSimTest, DescriptorsThatWereFoundButCannotBeBuiltAreRefusedBeforeAnyApdu) {
  // Ledger's list names a plugin for this very call, but its record is not hex: sending the call
  // without it would blind-sign what was meant to be shown.
  const auto tx = tokenCall("transfer(address,uint256)", 1);
  // Plugin records are looked up by contract address and then by the first four bytes of the call
  // data, so the key is taken from the very transaction that is signed.
  const std::string selector = codec::toHex(codec::ByteView(tx.data).first(4), true);
  json plugins;
  plugins[codec::toHex(*tx.to, true)][selector] = {
      {"plugin", "ERC20"}, {"serialized_data", "not hex"}, {"signature", "3045"}};
  const auto file = rig.home.path() / "metadata" / "plugins" / "ethereum.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << plugins.dump();
  try {
    sign(txRequest(tx));
    ADD_FAILURE() << "signed around a broken descriptor";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), kRefuseBlindSigning);
  }
  // Checked before the second attempt, which does send APDUs.
  EXPECT_TRUE(rig.takeApdus().empty());

  // The same call with a readable record goes through.
  plugins[codec::toHex(*tx.to, true)][selector]["serialized_data"] = "054552433230";
  // Rewrites the file with serialized_data as the one changed field, so the earlier refusal is
  // tied to that field. The signer has to notice the new content within the same session.
  std::ofstream(file) << plugins.dump();
  EXPECT_EQ(codec::recoverAddress(codec::signingHash(tx), sign(txRequest(tx)).signature), payer());
}

// Nothing is published for a Safe's own methods: deploying and executing one go to the device
// without descriptors, and the device asks for blind signing.
TEST_F(EvmSignerSimTest, ACallWithNoDescriptorsGoesToTheDeviceAndItsSignatureRecovers) {
  using V = codec::AbiValue;
  // The nonce is left at its default; the execution below is the one that sets it.
  codec::Eip1559Tx deploy;
  deploy.chainId = 11155111;
  deploy.maxFeePerGas = 30'000'000'000ull;
  deploy.gas = 300'000;
  deploy.to = codec::parseAddress("0x4e1DCf7AD4e460CfD30791CCC4F9c8a4f820ec67");
  // The 324 filler bytes make the call data 4 + 96 + 32 + 352 = 484 bytes long (the filler is
  // padded to 352), enough to need more than one 255-byte chunk.
  deploy.data = codec::encodeFunctionCall(
      "createProxyWithNonce(address,bytes,uint256)",
      {V::address(codec::parseAddress("0x41675C099F32341bf84BFc5382aF534df5C7461a")),
       V::bytes(codec::Bytes(324, 0xab)), V::integer(1)});
  // Chain, fee and gas limit carry over from the deployment; nonce, target and data are replaced.
  codec::Eip1559Tx execute = deploy;
  execute.nonce = 1;
  execute.to = codec::parseAddress("0x1111111111111111111111111111111111111111");
  // The inner call is the token transfer, passed as bytes. With two padded byte strings the data
  // comes to 4 + 320 + 128 + 192 = 644 bytes, so this transaction is split as well.
  execute.data = codec::encodeFunctionCall(
      "execTransaction(address,uint256,bytes,uint8,uint256,uint256,uint256,address,address,bytes)",
      {V::address(*tokenCall("transfer(address,uint256)", 1).to), V::integer(0),
       V::bytes(tokenCall("transfer(address,uint256)", 1).data), V::integer(0), V::integer(0),
       V::integer(0), V::integer(0), V::address({}), V::address({}),
       V::bytes(codec::Bytes(130, 0x11))});

  for (const auto& tx : {deploy, execute}) {
    // Clears what the previous transaction showed, or its warning would satisfy the screen checks
    // for this one.
    rig.device->clearScreen();
    const auto result = sign(txRequest(tx));
    ASSERT_EQ(result.signature.size(), 65u);
    EXPECT_LE(result.signature[64], 1);
    EXPECT_EQ(codec::recoverAddress(codec::signingHash(tx), result.signature), payer());
    EXPECT_EQ(codec::parseAddress(codec::checksumAddress(result.signerAddress)), payer());
    EXPECT_TRUE(pv::test::screenHas(*rig.device, "Warning", "Blind signing ahead"));
    EXPECT_TRUE(pv::test::screenHas(*rig.device, "To", codec::toChecksumAddress(*tx.to)));
    // The transaction in 255-byte chunks, then the address: no descriptor APDUs.
    const auto headers = rig.takeHeaders();
    ASSERT_GE(headers.size(), 3u);
    EXPECT_EQ(headers.front(), "e0040000");
    // P1 is 00 on the first chunk and 80 on those that follow. The bound i + 1 < size leaves out
    // the last header, which belongs to the address request.
    for (std::size_t i = 1; i + 1 < headers.size(); ++i) EXPECT_EQ(headers[i], "e0048000");
    EXPECT_EQ(headers.back(), "e0020000");
  }
}

// The two chains differ in what the user reads: for chain 1 the error name has an English text,
// while for 42220 the name itself serves as the message.
TEST_F(EvmSignerSimTest, ContractDataOffOnTheDeviceNamesTheSetting) {
  rig.device->changeSettings([](sim::DeviceSettings& s) { s.ethBlindSigning = false; });
  struct Case {
    std::uint64_t chainId;
    const char* name;
    const char* message;
  } cases[] = {{1, "EthAppPleaseEnableContractData",
                "Please enable Blind signing or Contract data in the Ethereum app Settings"},
               {42220, "CeloAppPleaseEnableContractData", "CeloAppPleaseEnableContractData"}};
  for (const auto& c : cases) {
    // A token record exists for each chain, so the failure isn't down to an unknown token.
    writeErc20List(rig.home.path() / "metadata", static_cast<std::uint32_t>(c.chainId),
                   {erc20Record("USDT", kToken, 6, static_cast<std::uint32_t>(c.chainId))});
    try {
      sign(txRequest(tokenCall("approve(address,uint256)", c.chainId)));
      ADD_FAILURE() << "signed contract data with blind signing off";
    } catch (const Error& e) {
      EXPECT_EQ(e.name(), c.name);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(EvmSignerSimTest, AddressesAreReadAndShownOnRequest) {
  const auto address = rig.run([&]() -> asio::awaitable<std::string> {
    // The empty path makes the signer fall back to its default, the same one that payer uses.
    const std::string path;
    const auto family = domain::ChainFamily::Evm;
    co_return co_await rig.session.evm().getAddress(path, family, true);
  });
  EXPECT_EQ(codec::parseAddress(codec::checksumAddress(address)), payer());
  // The address must also appear on the screen, since the last argument of the call above asked
  // for it to be shown.
  EXPECT_TRUE(pv::test::screenHas(*rig.device, "Address",
                                  rig.device->keys().ethAddress(sim::parsePath(kPath))));
  try {
    rig.run([&]() -> asio::awaitable<std::string> {
      const std::string path;
    // The signer belongs to one chain family and refuses another by name, although a device is
    // connected and the right app is open.
    const auto family = domain::ChainFamily::Tron;
      co_return co_await rig.session.evm().getAddress(path, family, false);
    });
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "LedgerEvmSigner cannot derive tron addresses");
  }
}

// A plain test with its own rig, because the fixture's constructor would connect a device. Nothing
// is plugged in here, so the call has to fail before it reaches a transport.
TEST(EvmSignerNotConnected, EveryDeviceOperationNeedsATransport) {
  SimRig rig;
  try {
    rig.run([&]() -> asio::awaitable<std::string> {
      const std::string path;
    const auto family = domain::ChainFamily::Evm;
      co_return co_await rig.session.evm().getAddress(path, family, false);
    });
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Ledger not connected");
  }
}

}  // namespace
}  // namespace pv::device
