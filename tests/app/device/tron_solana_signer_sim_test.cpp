/*
 * Signs TRON and Solana transactions on a simulated Ledger and checks both the result and the
 * APDUs that produced it. Signatures are verified independently, by recovering the TRON address
 * from the transaction id or by checking Ed25519 over the Solana message. Both helper classes
 * connect, open the chain's app and discard the APDUs recorded so far, so later checks see signing
 * traffic alone. The TRON cases also settle when a transaction is sent field by field and when as
 * a hash.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/base58.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/solana/solana_message.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "app/device/solana_app_client.hpp"
#include "app/device/solana_signer.hpp"
#include "app/device/tron_signer.hpp"
#include "tests/support/sim_rig.hpp"
#include "tests/support/test_data.hpp"

namespace pv::device {
namespace {

using namespace test;
using nlohmann::json;

// Raw transactions encoded by tronweb (see tests/app/codec/fixtures/tron for the command).
codec::Bytes tronFixture(const std::string& name) {
  std::ifstream in(std::string(pvTestDataDir()) + "/../codec/fixtures/tron/transactions.json");
  const json doc = json::parse(in);
  for (const auto& t : doc["transactions"])
    if (t["name"] == name) return codec::fromHex(t["raw_data_hex"].get<std::string>());
  // Throwing on an unknown name makes a renamed fixture fail the test at once instead of signing
  // an empty transaction.
  throw Error("no TRON fixture " + name);
}

// The transfer with a memo (field 10) of `memo` bytes put in its place before the contract.
codec::Bytes tronTransferWithMemo(std::size_t memo) {
  const codec::Bytes raw = tronFixture("trx transfer without Permission_id");
  codec::Bytes out;
  // Each field is copied as its original bytes, tag included, so the result differs from the
  // fixture by the memo alone. The memo goes in just before field 11, which keeps the field
  // numbers in ascending order there.
  for (const auto& f : codec::walkProtoFields(raw)) {
    if (f.number == 11) codec::appendBytesField(out, 10, codec::Bytes(memo, 'm'));
    out.insert(out.end(), raw.begin() + f.offset, raw.begin() + f.offset + f.size);
  }
  return out;
}

SimRigOptions withTron(const char* version) {
  SimRigOptions o;
  // Only the reported version changes, and that version is what the signer uses to choose between
  // fields and hash.
  for (auto& app : o.config.apps)
    if (app.name == "Tron") app.version = version;
  return o;
}

class TronSignerSim {
 public:
  // The version has to be in the simulator's configuration before the rig exists, so it is a
  // constructor argument and each test builds its own object.
  explicit TronSignerSim(const char* version) : rig(withTron(version)) {
    rig.connectUsb();
    rig.run([&]() -> asio::awaitable<void> {
      const auto family = domain::ChainFamily::Tron;
      co_await rig.session.ensureChainApp(family);
    });
    rig.takeApdus();
  }
  // byHash is a request and not an order: with true, the signer still sends the fields when the
  // app can review them. With false it sends fields even if one does not fit, and then fails.
  domain::SignedResult sign(codec::Bytes raw, std::optional<bool> byHash) {
    domain::SigningRequest request;
    request.payload = std::move(raw);
    request.signByHash = byHash;
    return rig.run([&]() -> asio::awaitable<domain::SignedResult> {
      co_return co_await rig.session.tron().sign(request);
    });
  }
  // Tells beforehand how a request would be shown, "fields" or "hash", without signing. It gives
  // no value when byHash was left unset.
  std::optional<std::string> view(codec::Bytes raw, std::optional<bool> byHash) {
    domain::SigningRequest request;
    request.payload = std::move(raw);
    request.signByHash = byHash;
    return rig.run([&]() -> asio::awaitable<std::optional<std::string>> {
      co_return co_await rig.session.tron().permissionView(request);
    });
  }
  // INS and P1 of every APDU since the last call.
  std::vector<std::string> insP1() {
    std::vector<std::string> out;
    for (const auto& a : rig.takeApdus())
      out.push_back(codec::toHex(codec::ByteView(a).subspan(1, 2)));
    return out;
  }
  std::string address() {
    return rig.device->keys().tronAddress(sim::parsePath("44'/195'/0'/0/0"));
  }

  SimRig rig;
};

// The signature recovers, over the transaction id, to the device's TRON account.
void expectSignedBy(const domain::SignedResult& result, const codec::Bytes& raw,
                    const std::string& address) {
  // A failed ASSERT leaves this helper but not the calling test. It stops here so that recovery is
  // not tried on a signature of the wrong length; 65 bytes are r, s and a recovery byte.
  ASSERT_EQ(result.signature.size(), 65u);
  const auto evm = codec::recoverAddress(codec::sha256(raw), result.signature);
  EXPECT_EQ(codec::tronAddressToBase58(codec::tronAddressFromEvm(evm)), address);
  EXPECT_EQ(result.signerAddress, address);
}

TEST(TronSignerSimTest, PermissionUpdateIsReviewedFieldByFieldFrom081) {
  TronSignerSim t("0.8.1");
  const auto raw = tronFixture("permission update with weighted keys");
  EXPECT_EQ(t.view(raw, true), "fields");
  EXPECT_EQ(t.view(raw, std::nullopt), std::nullopt);
  // Drops whatever view sent, so the list checked below belongs to sign alone.
  t.insP1();
  const auto result = t.sign(raw, true);
  expectSignedBy(result, raw, t.address());
  // 0400 and 0490 are the first and last packets of a field-by-field transaction. A fallback to
  // the hash would show 0500 in their place.
  EXPECT_EQ(t.insP1(), (std::vector<std::string>{"0100", "0400", "0490", "0200"}));
  // The log says byHash=false although true was requested, because it records the decision and not
  // the request.
  EXPECT_TRUE(
      t.rig.waitForLog("tron sign: app=Tron 0.8.1 byHash=false raw_data_hex=" + codec::toHex(raw)));
}

TEST(TronSignerSimTest, OlderAppsAndOversizedFieldsSignTheHash) {
  TronSignerSim old("0.8.0");
  const auto raw = tronFixture("permission update with weighted keys");
  EXPECT_EQ(old.view(raw, true), "hash");
  old.insP1();
  expectSignedBy(old.sign(raw, true), raw, old.address());
  EXPECT_EQ(old.insP1(), (std::vector<std::string>{"0100", "0500", "0200"}));

  TronSignerSim current("0.8.1");
  // A memo of 248 bytes needs one tag byte and two length bytes, one more than the 250 a packet
  // can carry. The app version would allow a review, so the field size alone causes the hash here.
  const auto bigField = tronTransferWithMemo(248);  // tag, length and value: 251 bytes
  current.insP1();
  expectSignedBy(current.sign(bigField, true), bigField, current.address());
  EXPECT_EQ(current.insP1(), (std::vector<std::string>{"0100", "0500", "0200"}));
  EXPECT_TRUE(current.rig.waitForLog("tron sign: app=Tron 0.8.1 byHash=true raw_data_hex=" +
                                     codec::toHex(bigField)));

  // Without signByHash the fields are cut, and a field that does not fit fails.
  try {
    current.sign(bigField, false);
    ADD_FAILURE() << "a 251-byte field was sent";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Too many bytes to encode.");
  }
}

TEST(TronSignerSimTest, ATransferFitsOnePacket) {
  TronSignerSim t("0.8.1");
  const auto raw = tronFixture("trx transfer without Permission_id");
  const auto result = t.sign(raw, false);
  expectSignedBy(result, raw, t.address());
  // P1 10 marks a packet that is both first and last.
  EXPECT_EQ(t.insP1(), (std::vector<std::string>{"0100", "0410", "0200"}));
}

class SolanaSignerSimTest : public ::testing::Test {
 protected:
  SolanaSignerSimTest() {
    rig.connectUsb();
    rig.run([&]() -> asio::awaitable<void> {
      const auto family = domain::ChainFamily::Solana;
      co_await rig.session.ensureChainApp(family);
    });
    rig.takeApdus();
  }
  // A message the device's key pays for, exactly `size` bytes long.
  codec::Bytes messageOf(std::size_t size) {
    // The payer must be the device's own account, since the device signs with that key and the
    // signature is checked against it.
    const auto payer = codec::SolanaPubkey::fromBase58(
        rig.device->keys().solanaAddress(sim::parsePath("44'/501'/0'")));
    // Grows the instruction data one byte at a time until the whole message has the wanted size.
    // The length prefix gains a byte when the data reaches 128, so the total jumps by two there
    // and one size cannot be reached. That size, like one too small for any message, ends in the
    // error below.
    for (std::size_t n = 0; n < size; ++n) {
      codec::SolanaInstruction ins;
      ins.programId = codec::systemProgramId();
      ins.keys.push_back({payer, true, true});
      ins.data = codec::Bytes(n, 0x5a);
      std::vector<codec::SolanaInstruction> all(1, ins);
      auto bytes =
          codec::serializeMessageV0(codec::compileMessageV0(payer, all, codec::systemProgramId()));
      if (bytes.size() == size) return bytes;
    }
    throw Error("no message of that size");
  }
  domain::SignedResult sign(const codec::Bytes& message) {
    domain::SigningRequest request;
    request.payload = message;
    return rig.run([&]() -> asio::awaitable<domain::SignedResult> {
      co_return co_await rig.session.solana().sign(request);
    });
  }
  SimRig rig;
};

TEST_F(SolanaSignerSimTest, A300ByteMessageGoesInTwoChunksAndItsSignatureVerifies) {
  const auto message = messageOf(300);
  const auto result = sign(message);
  const auto key = codec::base58Decode(result.signerAddress);
  // Verification reads 32 bytes from the key pointer without knowing its length, so the size is
  // settled first.
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(result.signerAddress, rig.device->keys().solanaAddress(sim::parsePath("44'/501'/0'")));
  ASSERT_EQ(result.signature.size(), 64u);
  // Zero means the signature is valid. Ed25519 takes the message itself, so no digest is computed
  // here, unlike for TRON.
  EXPECT_EQ(crypto_sign_verify_detached(result.signature.data(), message.data(), message.size(),
                                        key.data()),
            0);

  const auto apdus = rig.takeApdus();
  ASSERT_EQ(apdus.size(), 3u);
  // The fifth byte is the data length. One signer byte, 13 path bytes and 300 message bytes make
  // 314, sent as 255 (ff) and 59 (3b).
  EXPECT_EQ(codec::toHex(codec::ByteView(apdus[0]).first(5)), "e0060102ff");
  EXPECT_EQ(codec::toHex(codec::ByteView(apdus[1]).first(5)), "e00601013b");  // 59 bytes
  EXPECT_EQ(codec::toHex(codec::ByteView(apdus[2]).first(4)), "e0050000");
  EXPECT_EQ(codec::toHex(codec::ByteView(apdus[0]).subspan(5, 14)), "01038000002c800001f580000000");
}

TEST_F(SolanaSignerSimTest, BlindSigningOffGivesTheAppsHint) {
  // Changed after the app was opened, so the refusal comes from signing and not from the setup.
  rig.device->changeSettings([](sim::DeviceSettings& s) { s.solanaBlindSigning = false; });
  try {
    // The message is built inside the try block as well; should building it fail, its different
    // error text would fail the comparison below.
    sign(messageOf(300));
    ADD_FAILURE() << "signed without blind signing";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Missing a parameter. Try enabling blind signature in the app");
  }
}

}  // namespace
}  // namespace pv::device
