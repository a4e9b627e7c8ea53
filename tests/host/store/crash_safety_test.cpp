// Kills a saving process at random instants; every time, the file must still hold one whole
// document that was saved, never an empty, partial or undecryptable one.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "host/store/encrypted_storage.hpp"
#include "tests/support/test_env.hpp"
#include "tests/host/store/crash_docs.hpp"
#include "tests/host/store/keyring.hpp"

// Passed to posix_spawn so the child inherits this environment, and with it the way to the same
// Secret Service.
extern char** environ;

namespace pv::host {
namespace {

TEST(CrashSafety, SaveSurvivesSigkillAtAnyInstant) {
  test::TempDir root;
  auto keychain = makeSecretServiceStore();
  EncryptedStorage storage(*keychain, root.path());
  // Gives the first round something to find: a child killed before it completes a save leaves
  // document 0 in place.
  storage.save(test::crashDocument(0));

  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> delayUs(0, 60000);
  const int kKills = 100;
  long highest = 0;
  int survived = 0;
  for (int k = 0; k < kKills; ++k) {
    // Starting above the highest index seen makes progress visible. These strings must outlive the
    // spawn call, since argv points into them.
    std::string child = PV_CRASH_CHILD, folder = root.path().string(), start = std::to_string(highest + 1);
    char* argv[] = {child.data(), folder.data(), start.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The kill lands 20 to 80 ms after the spawn; the fixed seed repeats the delays, not the exact
    // instants.
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + delayUs(rng)));
    ::kill(pid, SIGKILL);
    // Waiting for the child to be gone ensures nothing is still writing when the file is loaded.
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::string loaded;
    ASSERT_NO_THROW(loaded = storage.load()) << "after kill " << k;
    const long index = test::crashDocumentIndex(loaded);
    ASSERT_GE(index, 0) << "after kill " << k << ": not a saved document";
    // Equality is allowed, because the child may die before its first new save takes effect.
    EXPECT_GE(index, highest) << "an older document came back";
    highest = index;
    ++survived;
  }
  std::printf("crash safety: %d of %d kills survived; last document #%ld (%zu bytes)\n", survived, kKills,
              highest, test::crashDocument(highest).size());
}

}  // namespace
}  // namespace pv::host
