// Whole conversations through the host's Ledger commands to a simulated device: the bytes on the
// wire, the device's re-enumeration when apps switch, and signatures that verify.

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "app/codec/evm/eip712.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "tests/host/ledger/eip712_stream.hpp"
#include "tests/support/sim_rig.hpp"
#include "tests/support/sim_support.hpp"

namespace pv::test {
namespace {

const std::string kAppName = "b001000000";

std::string hex(const Bytes& b) {
  return codec::toHex(b);
}

// Checks that the answer ends in the success status and returns the bytes before it: "01029000"
// gives 01 02, and a bare "9000" gives no bytes. EXPECT is used because ASSERT cannot leave a
// function that returns a value.
Bytes ok9000(const std::string& answer) {
  EXPECT_GE(answer.size(), 4u);
  EXPECT_EQ(answer.substr(answer.size() - 4), "9000") << answer;
  return codec::fromHex(answer.substr(0, answer.size() - 4));
}

// Byte 1 holds the length of the name and the name starts at byte 2, so 01 05 42 4F 4C 4F 53 gives
// "BOLOS". What follows the name, the status included, is ignored.
std::string appName(const std::string& answer) {
  const Bytes b = codec::fromHex(answer);
  return std::string(b.begin() + 2, b.begin() + 2 + b[1]);
}

// What the device layer does after an app switch: reconnect with the id it had until the
// re-enumerated device opens again.
std::string reattach(LedgerHost& h, const std::string& id) {
  // Fifty tries with a 10 ms pause before each allow at least half a second for the device to come
  // back.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::this_thread::sleep_for(10ms);
    auto o = h.call("ledger_connect", {{"deviceId", id}});
    // The id returned can differ from the one passed in, so a caller that reconnects again has to
    // keep the new one.
    if (o.ok) return o.value.get<std::string>();
  }
  // Records the failure without ending the test; the old id is returned so that the caller still
  // has a value.
  ADD_FAILURE() << "the device did not come back";
  return id;
}

TEST(Conversation, UsbOpenEthereumShowAddressAndSignASafeTransaction) {
  LedgerHost h;
  auto device = makeDevice();
  h.hid->plug(device);
  const auto transcript = h.home.path() / "transcript.txt";
  // Recording starts before the first command, because the count at the end of the test covers the
  // whole conversation.
  device->recordTranscript(transcript);

  std::string id = h.ok("ledger_connect");
  EXPECT_EQ(appName(h.usb(kAppName)), "BOLOS");
  // The last byte of the header, 08, is the length of the data, the eight letters of "Ethereum".
  EXPECT_EQ(h.usb("e0d8000008" + hex(Bytes{'E', 't', 'h', 'e', 'r', 'e', 'u', 'm'})), "9000");
  const std::string moved = reattach(h, id);
  EXPECT_NE(moved, id) << "the device re-enumerated under a new path";
  EXPECT_EQ(appName(h.usb(kAppName)), "Ethereum");

  const Bytes path = pathBytes("44'/60'/0'/0/0");
  // P1 0x01 asks the app to show the address on the screen, which the screenHas check below relies
  // on.
  const Bytes shown = ok9000(h.usb(hex(apdu(0xE0, 0x02, 0x01, 0x00, path))));
  // The answer holds a length byte, the 65-byte public key and another length byte, so the 40 hex
  // digits of the address run from 67 up to 107.
  const std::string address = "0x" + std::string(shown.begin() + 67, shown.begin() + 107);
  EXPECT_EQ(address, "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  EXPECT_TRUE(screenHas(*device, "Address", address));

  // The value is given as a string and the other numbers as JSON numbers, so both ways in which
  // Eip712Stream reads integers are used.
  const auto typedData = nlohmann::json::parse(R"({
    "types": {"EIP712Domain": [{"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
              "SafeTx": [{"name": "to", "type": "address"}, {"name": "value", "type": "uint256"},
                         {"name": "data", "type": "bytes"}, {"name": "operation", "type": "uint8"},
                         {"name": "safeTxGas", "type": "uint256"}, {"name": "baseGas", "type": "uint256"},
                         {"name": "gasPrice", "type": "uint256"}, {"name": "gasToken", "type": "address"},
                         {"name": "refundReceiver", "type": "address"}, {"name": "nonce", "type": "uint256"}]},
    "primaryType": "SafeTx",
    "domain": {"chainId": 11155111, "verifyingContract": "0x5afe5afe5afe5afe5afe5afe5afe5afe5afe5afe"},
    "message": {"to": "0x2222222222222222222222222222222222222222", "value": "250000000000000000",
                "data": "0xa9059cbb0000000000000000000000003333333333333333333333333333333333333333000000000000000000000000000000000000000000000000000000000000000a",
                "operation": 0, "safeTxGas": 0, "baseGas": 0, "gasPrice": 0,
                "gasToken": "0x0000000000000000000000000000000000000000",
                "refundReceiver": "0x0000000000000000000000000000000000000000", "nonce": 12}})");
  for (const auto& a : Eip712Stream(typedData).apdus) EXPECT_EQ(h.usb(hex(a)), "9000");
  // The request carries just the derivation path. The device has to sign the hash it built from
  // the stream sent before, so this must come after the last stream APDU.
  const Bytes vrs = ok9000(h.usb(hex(apdu(0xE0, 0x0C, 0x00, 0x01, path))));
  ASSERT_EQ(vrs.size(), 65u);
  // The Ethereum app answers v, r, s while recoverAddress takes r, s, v, so the first byte moves
  // to the end.
  Bytes rsv(vrs.begin() + 1, vrs.end());
  rsv.push_back(vrs[0]);
  // Recovery gives the displayed address only if the device hashed the same typed data as the
  // host's codec and signed with the key of that path.
  EXPECT_EQ(codec::toChecksumAddress(codec::recoverAddress(codec::eip712Hash(typedData), rsv)),
            address);

  EXPECT_TRUE(device->protocolErrors().empty());
  std::ifstream in(transcript);
  std::string line;
  int exchanges = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(line.starts_with("=> ") && line.find(" <= ") != std::string::npos) << line;
    ++exchanges;
  }
  // The five are two name queries, the app opening, the address and the signature. The stream has
  // 28 APDUs: 14 for the definitions, 3 for the domain and 11 for the message, so 33 lines are
  // expected.
  EXPECT_EQ(exchanges, 5 + static_cast<int>(Eip712Stream(typedData).apdus.size()));
}

TEST(Conversation, UsbSwitchFromEthereumToTronAndSign) {
  LedgerHost h;
  auto device = makeDevice();
  device->startApp("Ethereum");
  h.hid->plug(device);
  std::string id = h.ok("ledger_connect");
  EXPECT_EQ(h.usb("b0a7000000"), "9000");  // quit to the dashboard
  // The id is kept up to date here because the next reattach starts from it.
  id = reattach(h, id);
  EXPECT_EQ(appName(h.usb(kAppName)), "BOLOS");
  EXPECT_EQ(h.usb("e0d8000004" + hex(Bytes{'T', 'r', 'o', 'n'})), "9000");
  id = reattach(h, id);

  const Bytes raw = codec::fromHex(
      "0a023a4b22080123456789abcdef40e0a499ffbc315a67080112630a2d747970652e676f6f676c65617069732e63"
      "6f"
      "6d2f70726f746f636f6c2e5472616e73666572436f6e747261637412320a15411a642f0e3c3af545e7acbd38b072"
      "51"
      "b3990914f11215415050a4f4b3f9338c3472dcc01a87c76a144b3c9c18c0843d7080d095ffbc31");
  const Bytes signature =
      ok9000(h.usb(hex(apdu(0xE0, 0x04, 0x10, 0x00, concat(pathBytes("44'/195'/0'/0/0"), raw)))));
  ASSERT_EQ(signature.size(), 65u);
  // Tron signs the SHA-256 of the raw transaction, and its signature is already in r, s, v order,
  // so it is passed on unchanged.
  const auto signer = codec::recoverAddress(codec::sha256(raw), signature);
  EXPECT_EQ(codec::tronAddressToBase58(codec::tronAddressFromEvm(signer)),
            "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");

  // The same request is sent again, so the user's decision is the one thing that differs. The
  // refusal comes as a bare status, which ok9000 would not accept.
  device->setDecision(sim::Decision::Reject);
  EXPECT_EQ(h.usb(hex(apdu(0xE0, 0x04, 0x10, 0x00, concat(pathBytes("44'/195'/0'/0/0"), raw)))),
            "6985");
  // From here on come failing commands: opening an app that is not installed answers 6807, and a
  // locked device answers 5515 even to the name query.
  device->setInstalled("Solana", false);
  EXPECT_EQ(h.usb("b0a7000000"), "9000");
  reattach(h, id);
  EXPECT_EQ(h.usb("e0d8000006" + hex(Bytes{'S', 'o', 'l', 'a', 'n', 'a'})), "6807");
  device->setLocked(true);
  EXPECT_EQ(h.usb(kAppName), "5515");
}

TEST(Conversation, BleOpenSolanaAndSignALongMessage) {
  LedgerHost h;
  auto device = makeDevice();
  auto peripheral = h.bluetooth->add(device);
  EXPECT_EQ(h.ok("ledger_ble_scan"),
            nlohmann::json::parse(R"([{"id": "C0:FF:EE:00:00:01", "name": "Nano X 1A2B"}])"));
  // Over Bluetooth the id is the device's address. Opening the app below is followed directly by
  // the name query, with no reattach as on USB.
  EXPECT_EQ(h.ok("ledger_ble_connect", {{"deviceId", "C0:FF:EE:00:00:01"}}), "C0:FF:EE:00:00:01");
  EXPECT_EQ(h.ble("e0d8000006" + hex(Bytes{'S', 'o', 'l', 'a', 'n', 'a'})), "9000");
  EXPECT_EQ(appName(h.ble(kAppName)), "Solana");

  const Bytes path = pathBytes("44'/501'/0'");
  const Bytes key = ok9000(h.ble(hex(apdu(0xE0, 0x05, 0x01, 0x00, path))));
  ASSERT_EQ(key.size(), 32u);

  // A legacy message: header, 2 keys (signer first), blockhash, one instruction with long data.
  Bytes message{1, 0, 1, 2};
  message.insert(message.end(), key.begin(), key.end());
  message.insert(message.end(), 32, 0x42);                  // the program
  message.insert(message.end(), 32, 0x07);                  // recent blockhash
  // The data length is in Solana's compact form, seven bits per byte with the low bits first: 300
  // is 0x2C plus 2 times 128, so 0xAC (0x2C with the continue bit) and then 0x02.
  message.insert(message.end(), {1, 1, 1, 0, 0xAC, 0x02});  // program 1, account 0, 300 bytes
  message.insert(message.end(), 300, 0x5A);
  // The leading 1 counts the derivation paths. The message alone is 4 + 96 + 6 + 300 = 406 bytes,
  // so it takes more than one APDU.
  const Bytes all = concat(concat(Bytes{1}, path), message);
  Bytes signature;
  for (std::size_t offset = 0; offset < all.size(); offset += 255) {
    const std::size_t n = std::min<std::size_t>(255, all.size() - offset);
    // Bit 0x02 says that more follows and bit 0x01 that the chunk continues an earlier one, so a
    // middle chunk has both. The first chunk can claim more without a check because the message is
    // longer than 255 bytes.
    const std::uint8_t p2 = offset == 0 ? 0x02 : offset + n == all.size() ? 0x01 : 0x03;
    signature = ok9000(h.ble(
        hex(apdu(0xE0, 0x06, 0x01, p2, Bytes(all.begin() + offset, all.begin() + offset + n)))));
  }
  ASSERT_EQ(signature.size(), 64u);
  // Ed25519 signs the message itself, so the path prefix sent to the device is left out here. Zero
  // means the signature is valid.
  EXPECT_EQ(
      crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()), 0);
  EXPECT_TRUE(device->protocolErrors().empty());
  // Opening the app, the name query, the key and at least two signing chunks make five commands,
  // each needing a write of its own.
  EXPECT_GE(peripheral->writes().size(), 5u);
}

}  // namespace
}  // namespace pv::test
