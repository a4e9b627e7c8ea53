// Runs against the real Secret Service of the test session (tests/support/with-keyring).

#include "host/store/encrypted_storage.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/error.hpp"
#include "host/store/base64.hpp"
#include "tests/support/test_env.hpp"
#include "tests/host/store/keyring.hpp"

namespace pv::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folder, so a test can plant a file for an installation that has never saved,
// and replaces whatever the file held.
void writeBytes(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Sets access and modification time alike, with zero nanoseconds, so two files given the same
// second tie exactly.
void setMtime(const fs::path& p, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Returns the exception's message. A call that does not throw gives a marker text instead, so a
// comparison with an expected error fails readably.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A stored key is base64 text: 32 equal bytes become 44 characters ending in one '='. Other
// lengths give well-formed base64 of a key with the wrong size.
std::string keyText(std::uint8_t fill, std::size_t length = 32) { return base64Encode(Bytes(length, fill)); }

// The member order matters: the storage is built from the keychain and the temporary folder, so
// both are declared before it and outlive it.
class EncryptedStorageTest : public ::testing::Test {
 protected:
  // Each test gets a new folder, but the keyring belongs to the whole session. Without clearing
  // both entries, a key left by one test would decide the outcome of the next.
  void SetUp() override {
    test::clearEntry(kAppId, kKeyAccount);
    test::clearEntry(kLegacyKeyService, kKeyAccount);
  }
  test::TempDir root;
  std::unique_ptr<CredentialStore> keychain = makeSecretServiceStore();
  EncryptedStorage storage{*keychain, root.path()};
  fs::path blob = root.path() / "local.pellam.vault" / "pellamvault.dat";
};

TEST_F(EncryptedStorageTest, FreshInstallLoadsEmptyWithoutCreatingAKey) {
  EXPECT_EQ(storage.load(), "{}");
  EXPECT_TRUE(fs::is_directory(blob.parent_path()));
  // Loading with nothing stored may prepare the folder, but a key appears only once there is
  // something to seal.
  EXPECT_FALSE(test::getEntry(kAppId, kKeyAccount));
}

TEST_F(EncryptedStorageTest, SavesAreFreshlyNoncedAndRoundTrip) {
  storage.save("{}");
  const auto first = readBytes(blob);
  // The document is 2 bytes long and sealing adds 28, hence 30.
  EXPECT_EQ(first.size(), 30u);
  const auto key = test::getEntry(kAppId, kKeyAccount);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(storage.load(), "{}");

  storage.save("{}");
  const auto second = readBytes(blob);
  // Same text and same key, so equal files would mean that a nonce had been reused.
  EXPECT_NE(first, second);
  EXPECT_EQ(storage.load(), "{}");
  // Putting the first file back shows that the second save did not replace the key: both files
  // still open with it.
  writeBytes(blob, first);
  EXPECT_EQ(storage.load(), "{}");
  EXPECT_EQ(test::getEntry(kAppId, kKeyAccount), key) << "the key is created once";
  // The temporary name beside the document must be gone after a successful save.
  EXPECT_FALSE(fs::exists(blob.parent_path() / "pellamvault.dat.tmp"));

  const std::string unicode = "{\"label\":\"金库 — vault ✓\"}";
  storage.save(unicode);
  EXPECT_EQ(storage.load(), unicode);
}

TEST_F(EncryptedStorageTest, AnyFlippedByteFailsAuthentication) {
  storage.save("{\"vaults\":[]}");
  const auto good = readBytes(blob);
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    // Flips the lowest bit of one byte at a time, starting from an intact copy. Every position has
    // to fail alike, so no part of the file lies outside the authentication.
    bad[i] ^= 0x01;
    writeBytes(blob, bad);
    EXPECT_EQ(errorOf([&] { storage.load(); }), "storage decryption failed (key mismatch or tampering)")
        << "byte " << i;
  }
}

TEST_F(EncryptedStorageTest, ShortFiles) {
  storage.save("{}");
  const auto good = readBytes(blob);
  struct {
    std::size_t size;
    std::string error;
  } cases[] = {{0, "storage blob corrupted (too short)"},
               {12, "storage blob corrupted (too short)"},
               {13, "storage decryption failed (key mismatch or tampering)"},
               {29, "storage decryption failed (key mismatch or tampering)"}};
  for (const auto& c : cases) {
    writeBytes(blob, Bytes(good.begin(), good.begin() + c.size));
    EXPECT_EQ(errorOf([&] { storage.load(); }), c.error) << c.size << " bytes";
  }
}

// The keys fail at different stages. 31 and 33 bytes decode but have the wrong length; '!' is
// character code 33 at offset 0, outside the base64 alphabet; and cutting 44 characters to 43
// drops the closing '='.
TEST_F(EncryptedStorageTest, BadStoredKeysFailLoadAndSaveAndChangeNothing) {
  storage.save("{\"keep\":1}");
  const auto before = readBytes(blob);
  struct {
    std::string stored;
    std::string error;
  } cases[] = {
      {keyText(7, 31), "stored key has wrong length"},
      {keyText(7, 33), "stored key has wrong length"},
      {"!" + keyText(7).substr(1), "Invalid symbol 33, offset 0."},
      {keyText(7).substr(0, 43), "Invalid padding"},
  };
  for (const auto& c : cases) {
    test::putEntry(kAppId, kKeyAccount, c.stored);
    EXPECT_EQ(errorOf([&] { storage.load(); }), c.error) << c.stored;
    EXPECT_EQ(errorOf([&] { storage.save("{\"lost\":1}"); }), c.error) << c.stored;
    // A failed save must leave the old document as it was, and the bad key must stay as stored:
    // replacing it with a new one would make the existing document unreadable for good.
    EXPECT_EQ(readBytes(blob), before);
    EXPECT_EQ(test::getEntry(kAppId, kKeyAccount), c.stored);
  }
}

TEST_F(EncryptedStorageTest, AdoptsTheNewestLegacyBlobLaterIdentifierWinningTies) {
  // Seal two different documents with one key, as the older installations would have.
  test::putEntry(kAppId, kKeyAccount, keyText(9));
  const auto key = EncryptedStorage::decodeKey(keyText(9));
  const auto devbuild = root.path() / "local.devbuild.vaulttest" / "pellamvault.dat";
  const auto pellampay = root.path() / "local.pellampay.pellamvault" / "pellamvault.dat";
  writeBytes(devbuild, sealDocument(key, "{\"from\":\"devbuild\"}"));
  writeBytes(pellampay, sealDocument(key, "{\"from\":\"pellampay\"}"));

  struct {
    time_t devbuildTime, pellampayTime;
    std::string expected;
  } cases[] = {{2000, 1000, "{\"from\":\"devbuild\"}"},
               {1000, 2000, "{\"from\":\"pellampay\"}"},
               {1500, 1500, "{\"from\":\"pellampay\"}"}};
  for (const auto& c : cases) {
    // With no current document, each round has to choose among the legacy files again.
    fs::remove(blob);
    setMtime(devbuild, c.devbuildTime);
    setMtime(pellampay, c.pellampayTime);
    // The times decide first: 2000 against 1000 picks devbuild. At 1500 each, the pellampay file
    // wins, as it does when it is newer.
    EXPECT_EQ(storage.load(), c.expected);
  }
  EXPECT_TRUE(fs::exists(devbuild) && fs::exists(pellampay)) << "legacy files stay in place";
}

// Only the legacy key entry exists at first. Loading has to find it, open the old document with it
// and store the same text under the current service, leaving the legacy entry in place.
TEST_F(EncryptedStorageTest, MigratesTheLegacyKeyWithoutTouchingIt) {
  const auto legacyKey = keyText(5);
  test::putEntry(kLegacyKeyService, kKeyAccount, legacyKey);
  writeBytes(root.path() / "local.pellampay.pellamvault" / "pellamvault.dat",
             sealDocument(EncryptedStorage::decodeKey(legacyKey), "{\"old\":true}"));
  EXPECT_EQ(storage.load(), "{\"old\":true}");
  EXPECT_EQ(test::getEntry(kAppId, kKeyAccount), legacyKey);
  EXPECT_EQ(test::getEntry(kLegacyKeyService, kKeyAccount), legacyKey);
}

TEST_F(EncryptedStorageTest, BrokenLegacyKeyIsReportedAndNotCopied) {
  test::putEntry(kLegacyKeyService, kKeyAccount, keyText(5, 31));
  // The legacy key is checked before it is copied, so the failure leaves neither a current key
  // entry nor a document behind.
  EXPECT_EQ(errorOf([&] { storage.save("{}"); }), "stored key has wrong length");
  EXPECT_FALSE(test::getEntry(kAppId, kKeyAccount));
  EXPECT_FALSE(fs::exists(blob));
}

// The document is sealed with the right key, so decryption succeeds and only the text check can
// refuse it. Six ASCII characters come before the byte 0xff, which puts the error at index 6.
TEST_F(EncryptedStorageTest, PlaintextThatIsNotUtf8IsRefused) {
  test::putEntry(kAppId, kKeyAccount, keyText(3));
  writeBytes(blob, sealDocument(EncryptedStorage::decodeKey(keyText(3)), std::string("{\"a\":\"\xff\"}")));
  EXPECT_EQ(errorOf([&] { storage.load(); }), "invalid utf-8 sequence from index 6");
}

}  // namespace
}  // namespace pv::host
