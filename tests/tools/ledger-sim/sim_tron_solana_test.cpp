/*
 * Drives the simulated Tron and Solana apps and the dashboard with raw APDUs. Tron raw data
 * travels in packets of whole protobuf fields, Solana messages in plain 255-byte pieces, and in
 * both the derivation path comes first. Signatures are checked outside the device: by recovering
 * the address for Tron, and with libsodium against the device's own key for Solana. Settings, app
 * version, lock state and the user's decision are changed between commands on the same device, so
 * the order of steps inside a test matters.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/sha256.hpp"
#include "app/codec/solana/solana_message.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "tests/support/sim_support.hpp"
#include "tools/ledger-sim/sim_environment.hpp"

namespace pv::test {
namespace {

const std::string kTronPath = "44'/195'/0'/0/0";
const std::string kTronAddress = "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH";
const std::string kSolanaPath = "44'/501'/0'";

// From tests/app/codec/fixtures/tron/transactions.json (tronweb's encoding).
const char* kTransferWithPermission =
    "0a023a4b22080123456789abcdef40e0a499ffbc315a69080112630a2d747970652e676f6f676c65617069732e636f"
    "6d2f70726f746f636f6c2e5472616e73666572436f6e747261637412320a15411a642f0e3c3af545e7acbd38b07251"
    "b3990914f11215415050a4f4b3f9338c3472dcc01a87c76a144b3c9c18c0843d28027080d095ffbc31";
const char* kTransferWithMemo =
    "0a02ffff2208000000000000000040a0c5a7d1bd31520a696e766f6963652034325a67080112610a2d747970652e67"
    "6f6f676c65617069732e636f6d2f70726f746f636f6c2e5472616e73666572436f6e747261637412300a15415050a4"
    "f4b3f9338c3472dcc01a87c76a144b3c9c121541d09ad14080d4b257a819a4f579b8485be88f086c1801280370d0df"
    "95ffbc31";
const char* kPayableCall =
    "0a0200012208d95e28e9c4c8af734080b5a0a8bd315a7a081f12740a31747970652e676f6f676c65617069732e636f"
    "6d2f70726f746f636f6c2e54726967676572536d617274436f6e7472616374123f0a15413325a78425f17a7e487eb5"
    "666b2bfd93abb06c70121541a614f803b6fd780986a42c78ec9c7f77e6ded13c18a0cb98012204d0e30db0284d3090"
    "943d280270e8d795ffbc31900180a3c347";

// The Tron version can be chosen because the app's treatment of permission updates depends on it.
// The named app is already running on return, so callers can send its commands at once.
std::shared_ptr<sim::SimDevice> deviceWith(const std::string& app,
                                           const std::string& tronVersion = "0.8.1") {
  sim::SimConfig config;
  config.mnemonic = sim::kStandardTestMnemonic;
  config.apps = {{"Ethereum", "1.13.0"}, {"Tron", tronVersion}, {"Solana", "1.10.2"}};
  auto device = std::make_shared<sim::SimDevice>(config);
  device->startApp(app);
  return device;
}

// Whole fields per packet, path first, as the app requires; one field per packet when `split`.
std::vector<Bytes> tronPackets(const Bytes& raw, bool split) {
  // The path and all of the raw data have to fit the 255 bytes of one APDU in this form.
  if (!split) return {concat(pathBytes(kTronPath), raw)};
  std::vector<Bytes> packets;
  // Cutting at the offsets of the top-level fields keeps tag, length and content together in one
  // packet.
  for (const auto& f : codec::walkProtoFields(raw)) {
    Bytes field(raw.begin() + f.offset, raw.begin() + f.offset + f.size);
    packets.push_back(packets.empty() ? concat(pathBytes(kTronPath), field) : field);
  }
  return packets;
}

Answer signTron(sim::SimDevice& device, const std::vector<Bytes>& packets) {
  Answer last;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // 0x10 is a packet that is first and last at once. Otherwise three packets carry 0x00, 0x80
    // and 0x90, so the device learns from P1 when to start and when to sign.
    const std::uint8_t p1 = packets.size() == 1       ? 0x10
                            : i == 0                  ? 0x00
                            : i + 1 == packets.size() ? 0x90
                                                      : 0x80;
    last = send(device, apdu(0xE0, 0x04, p1, 0x00, packets[i]));
    if (last.sw != 0x9000) break;
  }
  return last;
}

// The device signs the SHA-256 of the raw data. Its answer is already r, s, v with v as 0 or 1, so
// it goes to recovery unchanged. A Tron address is the EVM address of the same key in another
// encoding.
std::string tronSigner(const Bytes& raw, const Bytes& signature) {
  EXPECT_EQ(signature.size(), 65u);
  EXPECT_LE(signature[64], 1);
  const auto evm = codec::recoverAddress(codec::sha256(raw), signature);
  return codec::tronAddressToBase58(codec::tronAddressFromEvm(evm));
}

TEST(SimTron, SignsFieldByFieldInOneOrManyPackets) {
  auto device = deviceWith("Tron");
  const Bytes raw = codec::fromHex(kTransferWithPermission);
  const auto single = signTron(*device, tronPackets(raw, false));
  ASSERT_EQ(single.sw, 0x9000);
  EXPECT_EQ(tronSigner(raw, single.data), kTronAddress);
  // The amount in the raw data is 1,000,000 sun, which is 1 TRX.
  EXPECT_TRUE(screenHas(*device, "Send", "1 TRX"));
  const auto owner = codec::fromHex("411a642f0e3c3af545e7acbd38b07251b3990914f1");
  // P2 is the permission id 2 from the contract. The address beside it is the owner account acted
  // for, not the address of the signing key.
  EXPECT_TRUE(screenHas(*device, "Permission", "P2 - " + codec::tronAddressToBase58(owner)));

  const auto split = signTron(*device, tronPackets(raw, true));
  ASSERT_EQ(split.sw, 0x9000);
  EXPECT_EQ(split.data, single.data) << "the same bytes, however packed, sign the same";

  // A packet that cuts a field in half cannot be decoded on its own.
  const Bytes all = concat(pathBytes(kTronPath), raw);
  // Of these 40 bytes 21 are the path. The other 19 hold two whole fields of 4 and 10 bytes and
  // only 5 of the 7 bytes of the third, the expiration.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x04, 0x00, 0x00, Bytes(all.begin(), all.begin() + 40))).sw,
            0x6A80);
}

TEST(SimTron, SettingsGateMemosContractCallsAndHashes) {
  auto device = deviceWith("Tron");
  // All three are switched off together, and each refusal below has its own status, so it is clear
  // which setting caused it.
  device->changeSettings([](sim::DeviceSettings& s) {
    s.tronAllowData = false;
    s.tronCustomContracts = false;
    s.tronSignByHash = false;
  });
  EXPECT_EQ(signTron(*device, tronPackets(codec::fromHex(kTransferWithMemo), false)).sw, 0x6A8B);
  EXPECT_EQ(signTron(*device, tronPackets(codec::fromHex(kPayableCall), false)).sw, 0x6A8D);
  // The hash command takes the path and exactly 32 bytes; the device cannot show what such a hash
  // stands for, hence a setting of its own.
  const Bytes byHash = concat(pathBytes(kTronPath), Bytes(32, 0x11));
  EXPECT_EQ(send(*device, apdu(0xE0, 0x05, 0, 0, byHash)).sw, 0x6A8C);

  // Data stays off, so the contract call that now passes does not depend on the memo setting.
  device->changeSettings([](sim::DeviceSettings& s) {
    s.tronCustomContracts = true;
    s.tronSignByHash = true;
  });
  EXPECT_EQ(signTron(*device, tronPackets(codec::fromHex(kPayableCall), false)).sw, 0x9000);
  const auto hashed = send(*device, apdu(0xE0, 0x05, 0, 0, byHash));
  ASSERT_EQ(hashed.sw, 0x9000);
  // Recovery uses the 32 bytes as they were sent, since this command signs them without hashing
  // them again.
  codec::Hash256 digest;
  digest.fill(0x11);
  EXPECT_EQ(codec::tronAddressToBase58(
                codec::tronAddressFromEvm(codec::recoverAddress(digest, hashed.data))),
            kTronAddress);
  // One byte too many is refused for its length, even though signing by hash is now allowed.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x05, 0, 0, concat(byHash, {0x00}))).sw, 0x6700);
}

// Builds an update in which the active permission has two keys of weight 1 and a threshold of 2,
// so neither key would be enough alone. The block reference and times are fixed, which makes the
// encoded bytes the same on each run.
Bytes permissionUpdate() {
  const std::string a = "411a642f0e3c3af545e7acbd38b07251b3990914f1";
  const std::string b = "415050a4f4b3f9338c3472dcc01a87c76a144b3c9c";
  return codec::encodeTronRawData(nlohmann::json::parse(R"({
    "contract": [{"parameter": {"value": {"owner_address": ")" +
                                                        a + R"(",
      "owner": {"permission_name": "owner", "threshold": 1, "keys": [{"address": ")" +
                                                        a + R"(", "weight": 1}]},
      "actives": [{"type": "Active", "permission_name": "active", "threshold": 2, "id": 2,
        "operations": "7fff1fc0033e0300000000000000000000000000000000000000000000000000",
        "keys": [{"address": ")" + a + R"(", "weight": 1}, {"address": ")" +
                                                        b + R"(", "weight": 1}]}]},
      "type_url": "type.googleapis.com/protocol.AccountPermissionUpdateContract"},
      "type": "AccountPermissionUpdateContract"}],
    "ref_block_bytes": "3a4b", "ref_block_hash": "0123456789abcdef",
    "expiration": 1700000060000, "timestamp": 1700000000000})"));
}

TEST(SimTron, PermissionUpdatesAreReviewedFromVersionZeroEightOne) {
  const Bytes raw = permissionUpdate();
  // The packets hold one field each, so the data has to meet the field size rule before the
  // device's answer says anything about versions.
  ASSERT_TRUE(codec::tronFieldSizeRuleHolds(raw));
  auto current = deviceWith("Tron", "0.8.1");
  // With signing by hash off, success shows that the update was reviewed by its content.
  current->changeSettings([](sim::DeviceSettings& s) { s.tronSignByHash = false; });
  const auto reviewed = signTron(*current, tronPackets(raw, true));
  ASSERT_EQ(reviewed.sw, 0x9000);
  EXPECT_EQ(tronSigner(raw, reviewed.data), kTronAddress);
  EXPECT_TRUE(screenHas(*current, "Active active threshold", "2"));

  auto older = deviceWith("Tron", "0.8.0");
  older->changeSettings([](sim::DeviceSettings& s) { s.tronSignByHash = false; });
  // The older version falls back to signing by hash for this contract, so it answers with the
  // status of that setting.
  EXPECT_EQ(signTron(*older, tronPackets(raw, true)).sw, 0x6A8C);
  older->changeSettings([](sim::DeviceSettings& s) { s.tronSignByHash = true; });
  EXPECT_EQ(signTron(*older, tronPackets(raw, true)).sw, 0x9000);
  // Once allowed, the older version signs the same bytes, but the user sees their SHA-256 in place
  // of the permissions.
  EXPECT_TRUE(screenHas(*older, "Transaction hash", codec::toHex(codec::sha256(raw))));
}

codec::SolanaPubkey solanaKey(sim::SimDevice& device) {
  const auto a = send(device, apdu(0xE0, 0x05, 0x00, 0x00, pathBytes(kSolanaPath)));
  EXPECT_EQ(a.sw, 0x9000);
  return codec::SolanaPubkey::fromBytes(a.data);
}

// Wraps one instruction in a version 0 message. The blockhash is a fixed filler, enough here
// because no network checks it.
Bytes solanaMessage(const codec::SolanaPubkey& payer, const codec::SolanaInstruction& instruction) {
  codec::SolanaPubkey blockhash;
  blockhash.bytes.fill(7);
  return codec::serializeMessageV0(
      codec::compileMessageV0(payer, std::vector{instruction}, blockhash));
}

// The data is the System Program's transfer: instruction number 2 in four little-endian bytes,
// then the lamports in eight. 1,500,000,000 becomes 00 2f 68 59 00 00 00 00.
codec::SolanaInstruction transfer(const codec::SolanaPubkey& from, std::uint64_t lamports) {
  codec::SolanaPubkey to;
  to.bytes.fill(9);
  Bytes data{2, 0, 0, 0};
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(lamports >> (8 * i)));
  // The sender signs and is written to; the recipient is only written to.
  return {codec::systemProgramId(), {{from, true, true}, {to, false, true}}, data};
}

// 0x01 ‖ path ‖ message in 255-byte pieces with the chunk flags of P2.
Answer signSolana(sim::SimDevice& device, const Bytes& message) {
  // The leading 1 is the number of paths. With the 13-byte path that makes 14 bytes before the
  // message, and they count towards the first piece.
  const Bytes all = concat(concat(Bytes{1}, pathBytes(kSolanaPath)), message);
  if (all.size() <= 255) return send(device, apdu(0xE0, 0x06, 0x01, 0x00, all));
  Answer last;
  for (std::size_t offset = 0; offset < all.size(); offset += 255) {
    const std::size_t n = std::min<std::size_t>(255, all.size() - offset);
    const bool first = offset == 0, final = offset + n == all.size();
    // Bit 0x01 says that this piece continues an earlier one and bit 0x02 that more follow: first
    // 0x02, middle 0x03, last 0x01. A message that fits one APDU was sent above with 0x00.
    const std::uint8_t p2 = first ? 0x02 : final ? 0x01 : 0x03;
    last = send(device,
                apdu(0xE0, 0x06, 0x01, p2, Bytes(all.begin() + offset, all.begin() + offset + n)));
    if (last.sw != 0x9000) break;
  }
  return last;
}

// The length is tested first because libsodium reads 64 bytes from the pointer whatever the vector
// holds. Ed25519 takes the message itself, not a digest.
bool verifies(const codec::SolanaPubkey& key, const Bytes& message, const Bytes& signature) {
  return signature.size() == 64 &&
         crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.bytes.data()) == 0;
}

TEST(SimSolana, ClearSignsATransferAndBlindSignsTheRest) {
  auto device = deviceWith("Solana");
  const auto key = solanaKey(*device);
  EXPECT_EQ(key.toBase58(), "GjJyeC1r2RgkuoCWMyPYkCWSGSGLcz266EaAkLA27AhL");

  const Bytes plain = solanaMessage(key, transfer(key, 1'500'000'000));
  const auto signedTransfer = signSolana(*device, plain);
  ASSERT_EQ(signedTransfer.sw, 0x9000);
  EXPECT_TRUE(verifies(key, plain, signedTransfer.data));
  EXPECT_TRUE(screenHas(*device, "Transfer", "1.5 SOL"));

  codec::SolanaPubkey program;
  program.bytes.fill(0x42);
  // An unknown program with 300 bytes of data: too long for one APDU, and nothing the device could
  // show as a transfer.
  const Bytes custom = solanaMessage(key, {program, {{key, true, true}}, Bytes(300, 0x33)});
  const auto blind = signSolana(*device, custom);  // three chunks: P2 02, 03, 01
  ASSERT_EQ(blind.sw, 0x9000);
  EXPECT_TRUE(verifies(key, custom, blind.data));
  EXPECT_TRUE(screenHas(*device, "Warning", "Blind signing ahead"));

  // The setting stops only the message that cannot be explained; the plain transfer is still
  // signed.
  device->changeSettings([](sim::DeviceSettings& s) { s.solanaBlindSigning = false; });
  EXPECT_EQ(signSolana(*device, custom).sw, 0x6808);
  EXPECT_EQ(signSolana(*device, plain).sw, 0x9000);
}

TEST(SimSolana, RefusesMessagesItDoesNotSignAndUnattendedSigning) {
  auto device = deviceWith("Solana");
  const auto key = solanaKey(*device);
  codec::SolanaPubkey stranger;
  stranger.bytes.fill(5);
  // The stranger pays and is the only required signer, so the device's key has no place in this
  // message.
  EXPECT_EQ(signSolana(*device, solanaMessage(stranger, transfer(stranger, 1))).sw, 0x6A81);
  const Bytes all =
      concat(concat(Bytes{1}, pathBytes(kSolanaPath)), solanaMessage(key, transfer(key, 1)));
  // P1 0x00 asks for a signature without the user's confirmation; signSolana sends 0x01.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x06, 0x00, 0x00, all)).sw, 0x6808);
  // The last index is not hardened, which ed25519 derivation does not support.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x05, 0x00, 0x00, pathBytes("44'/501'/0"))).sw, 0x6A80);
}

// One device is led from a running app to the dashboard, then through a removed app, a lock and an
// unlock, so each step relies on the state left by the one before.
TEST(SimDashboard, LockedAbsentAppsAndTheWrongAppAnswerWithTheirStatusWords) {
  auto device = deviceWith("Ethereum");
  EXPECT_EQ(send(*device, openAppApdu("Tron")).sw, 0x6D00) << "open app is the dashboard's command";
  EXPECT_EQ(send(*device, apdu(0xB0, 0xA7, 0, 0)).sw, 0x9000);
  EXPECT_EQ(device->runningApp(), "BOLOS");
  // An app's command sent while the dashboard runs gets a status of its own, different from the
  // one for an app that is not installed.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x02, 0, 0, pathBytes(kTronPath))).sw, 0x6511);
  device->setInstalled("Tron", false);
  EXPECT_EQ(send(*device, openAppApdu("Tron")).sw, 0x6807);
  // Bitcoin was not among the configured apps; it gets the same answer as Tron, which was removed
  // while the device ran.
  EXPECT_EQ(send(*device, openAppApdu("Bitcoin")).sw, 0x6807);
  device->setLocked(true);
  // The lock is answered before the command itself, for the dashboard's own query as well as for
  // opening an app.
  EXPECT_EQ(send(*device, apdu(0xB0, 0x01, 0, 0)).sw, 0x5515);
  EXPECT_EQ(send(*device, openAppApdu("Solana")).sw, 0x5515);
  device->setLocked(false);
  // Unlocking is enough: the app opens without a restart of the device.
  EXPECT_EQ(send(*device, openAppApdu("Solana")).sw, 0x9000);
  EXPECT_EQ(device->runningApp(), "Solana");
}

TEST(SimDashboard, ControlFileSteersARunningDevice) {
  auto device = deviceWith("Tron");
  // The process id keeps test processes that run at the same time from steering each other's
  // device.
  const auto file =
      std::filesystem::temp_directory_path() / ("pv-sim-control-" + std::to_string(::getpid()));
  { std::ofstream(file) << "decision=reject\nlocked=0\n"; }
  device->followControlFile(file);
  // P1 0x01 asks the user to confirm the address, so the decision read from the file applies. The
  // address tests send 0x00 and need no decision.
  EXPECT_EQ(send(*device, apdu(0xE0, 0x02, 0x01, 0x00, pathBytes(kTronPath))).sw, 0x6985);
  { std::ofstream(file) << "decision=approve\n"; }
  // Both writes may fall within one tick of the file clock. Moving the time 5 seconds ahead makes
  // the second one recognisable as a change.
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(send(*device, apdu(0xE0, 0x02, 0x01, 0x00, pathBytes(kTronPath))).sw, 0x9000);
  EXPECT_TRUE(screenHas(*device, "Address", kTronAddress));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace pv::test
