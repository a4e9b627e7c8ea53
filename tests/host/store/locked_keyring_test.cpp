// Runs in a Secret Service session of its own, whose keyring it locks (tests/CMakeLists.txt): a
// locked keyring hides its items, which must never read as "no key yet" and lead to a new one.

#include <gtest/gtest.h>

#include <fstream>

#include "host/store/encrypted_storage.hpp"
#include "tests/support/test_env.hpp"
#include "tests/host/store/keyring.hpp"
#include "tests/support/error_of.hpp"

namespace pv::host {
namespace {

using test::errorOf;

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LockedKeyring, IsAFailureAndNeverANewKey) {
  test::TempDir root;
  auto keychain = makeSecretServiceStore();
  EncryptedStorage storage{*keychain, root.path()};
  storage.save("{\"vaults\":[1]}");
  const auto blob = root.path() / "local.pellam.vault" / "pellamvault.dat";
  const auto sealed = fileText(blob);
  const auto items = test::defaultCollectionItems();
  ASSERT_FALSE(items.empty());

  ASSERT_TRUE(test::lockDefaultCollection());
  const std::string locked = "the credential store is locked";
  EXPECT_EQ(errorOf([&] { keychain->read(kAppId, kKeyAccount); }), locked);
  EXPECT_EQ(errorOf([&] { keychain->read(kAppId, "never-stored"); }), locked);
  EXPECT_EQ(errorOf([&] { storage.load(); }), locked);
  EXPECT_EQ(errorOf([&] { storage.save("{}"); }), locked);

  EXPECT_EQ(fileText(blob), sealed) << "the document was rewritten";
  EXPECT_EQ(test::defaultCollectionItems(), items) << "an entry was added to the keyring";
}

}  // namespace
}  // namespace pv::host
