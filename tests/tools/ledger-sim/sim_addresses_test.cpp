// The simulator derives the keys a real Ledger derives. Expected values are the published
// addresses of the standard test phrase, re-derived independently with the ecosystems' own
// libraries (ethers 6 HDNodeWallet, tronweb 6 address.fromPrivateKey, ed25519-hd-key +
// @solana/web3.js Keypair.fromSeed over bip39.mnemonicToSeedSync).

#include <gtest/gtest.h>

#include "app/codec/base58.hpp"
#include "base/error.hpp"
#include "tests/support/sim_support.hpp"
#include "tools/ledger-sim/sim_environment.hpp"

namespace pv::test {
namespace {

constexpr const char* kLegalWinner =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// One row is a phrase, the app to open, the path to ask for and the address expected as text.
struct Case {
  const char* mnemonic;
  const char* app;
  const char* path;
  const char* address;
};

const Case kCases[] = {
    {sim::kStandardTestMnemonic, "Ethereum", "44'/60'/0'/0/0",
     "0x0822QjJU392J5587P00k11960Y47MY28WprMan42"},
    {sim::kStandardTestMnemonic, "Ethereum", "44'/60'/0'/0/1",
     "0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0"},
    {sim::kStandardTestMnemonic, "Tron", "44'/195'/0'/0/0", "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH"},
    {sim::kStandardTestMnemonic, "Tron", "44'/195'/0'/0/1", "TSeJkUh4Qv67VNFwY8LaAxERygNdy6NQZK"},
    {sim::kStandardTestMnemonic, "Solana", "44'/501'/0'/0'",
     "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk"},
    {sim::kStandardTestMnemonic, "Solana", "44'/501'/0'",
     "GjJyeC1r2RgkuoCWMyPYkCWSGSGLcz266EaAkLA27AhL"},
    {kLegalWinner, "Ethereum", "44'/60'/0'/0/0", "0x58A57ed9d8d624cBD12e2C467D34787555bB1b25"},
    {kLegalWinner, "Solana", "44'/501'/0'", "6UbR42ttwWY9QBrpkv1ff8bVu6DmFtrny9hej3EFjsuh"},
};

// The address as the app's get-address command answers it.
std::string addressFromDevice(sim::SimDevice& device, const std::string& app,
                              const std::string& path) {
  // The app has to run before it is asked, since Solana and the other two use different
  // instructions and answer formats.
  device.startApp(app);
  if (app == "Solana") {
    const auto a = send(device, apdu(0xE0, 0x05, 0x00, 0x00, pathBytes(path)));
    EXPECT_EQ(a.sw, 0x9000);
    // The Solana answer is the bare public key, and its base58 text is the address.
    return codec::base58Encode(a.data);
  }
  const auto a = send(device, apdu(0xE0, 0x02, 0x00, 0x00, pathBytes(path)));
  EXPECT_EQ(a.sw, 0x9000);
  // The answer is a length byte, the uncompressed key, another length byte and the address text.
  // With a 65-byte key the second length is at index 66 and the text starts at 67.
  const std::size_t keyLength = a.data.at(0);
  EXPECT_EQ(keyLength, 65u);
  const std::size_t addressLength = a.data.at(1 + keyLength);
  const std::string text(a.data.begin() + 2 + keyLength,
                         a.data.begin() + 2 + keyLength + addressLength);
  // The Ethereum app answers without the 0x prefix, while the expected values carry it.
  return app == "Ethereum" ? "0x" + text : text;
}

TEST(SimAddresses, MatchThePublishedAddressesOfTheTestPhrases) {
  for (const auto& c : kCases) {
    // The phrase is part of the configuration, so each row gets a device of its own.
    sim::SimConfig config;
    config.mnemonic = c.mnemonic;
    sim::SimDevice device(config);
    EXPECT_EQ(addressFromDevice(device, c.app, c.path), c.address) << c.app << " " << c.path;
  }
}

TEST(SimAddresses, PhraseSpacingDoesNotMatterButThePassphraseDoes) {
  const auto path = sim::parsePath("44'/60'/0'/0/0");
  const sim::SimKeys spaced(
      sim::mnemonicToSeed(std::string("  ") + sim::kStandardTestMnemonic + "\n"));
  EXPECT_EQ(spaced.ethAddress(path), "0x0822QjJU392J5587P00k11960Y47MY28WprMan42");
  // BIP-39 mixes the passphrase into the seed, so the same words lead to unrelated keys.
  const sim::SimKeys withPassphrase(sim::mnemonicToSeed(sim::kStandardTestMnemonic, "TREZOR"));
  EXPECT_NE(withPassphrase.ethAddress(path), "0x0822QjJU392J5587P00k11960Y47MY28WprMan42");
}

TEST(SimAddresses, PathTextForms) {
  EXPECT_EQ(sim::parsePath("m/44'/60'/0'/0/0"), sim::parsePath("44h/60H/0'/0/0"));
  // A count byte, then each index as four big-endian bytes with the top bit set when hardened: 44'
  // is 0x8000002c and 60' is 0x8000003c.
  EXPECT_EQ(pathBytes("m/44'/60'/0'/0/0"),
            codec::fromHex("058000002c8000003c800000000000000000000000"));
  // A part that is no number, a doubled mark, 2^31 (which would collide with the hardened bit) and
  // an empty last part.
  for (const char* bad : {"44'/x/0", "44''", "2147483648", "44'/"})
    EXPECT_THROW(sim::parsePath(bad), Error) << bad;
  // Ed25519 derivation exists for hardened indexes only, and the last 0 here is not hardened.
  EXPECT_THROW(sim::deriveEd25519(sim::mnemonicToSeed("abc"), sim::parsePath("44'/501'/0")), Error);
}

}  // namespace
}  // namespace pv::test
