#include <gtest/gtest.h>

#include <thread>

#include "app/app.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/support/test_env.hpp"

namespace pv::app {
namespace {

using namespace std::chrono_literals;

// One "minute" of the idle clock lasts 200 ms here, wide enough for a loaded machine.
class LockControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<App> start() {
    auto app = std::make_unique<App>(host, App::Options{dir.path() / "prefs.json", 200ms});
    test::sync(app->loop(), [] {});
    return app;
  }
  bool unlock(App& app) {
    return test::onLoop(app.loop(), [&]() -> asio::awaitable<bool> { co_return co_await app.lock().unlock("unlock Pellam Vault"); });
  }
  bool locked(App& app) {
    bool l = false;
    test::sync(app.loop(), [&] { l = app.lock().locked(); });
    return l;
  }
  test::TempDir dir;
  test::FakeHost host;
};

TEST_F(LockControllerTest, StartsLockedAndTellsTheHost) {
  auto app = start();
  EXPECT_TRUE(locked(*app));
  test::sync(app->loop(), [&] { EXPECT_TRUE(app->lock().lockedAtLaunch()); });
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(host.appLocks.load(), 1);
}

TEST_F(LockControllerTest, FailedAuthenticationKeepsTheLockAndReportsItsName) {
  host.authAnswer = "UserCanceled";
  auto app = start();
  try {
    unlock(*app);
    FAIL() << "unlocked";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "UserCanceled");
  }
  EXPECT_TRUE(locked(*app));
  EXPECT_EQ(host.loads.load(), 0);
  host.authAnswer = "success";
  EXPECT_TRUE(unlock(*app));
  EXPECT_FALSE(locked(*app));
}

TEST_F(LockControllerTest, IdleTimeLocksWithoutAutoPrompt) {
  auto app = start();
  ASSERT_TRUE(unlock(*app));
  const int locksBefore = host.appLocks.load();
  std::this_thread::sleep_for(500ms);  // 5 "minutes" default
  EXPECT_FALSE(locked(*app));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(locked(*app));
  test::sync(app->loop(), [&] { EXPECT_FALSE(app->lock().lockedAtLaunch()); });
  EXPECT_EQ(host.appLocks.load(), locksBefore + 1);
}

TEST_F(LockControllerTest, ActivityKeepsItUnlocked) {
  auto app = start();
  test::sync(app->loop(), [&] { app->persisted().write(keys::kAutolock, "1"); });
  ASSERT_TRUE(unlock(*app));
  for (int i = 0; i < 12; ++i) {  // 600 ms of movement against a 200 ms idle limit
    std::this_thread::sleep_for(50ms);
    test::sync(app->loop(), [&] { app->lock().activity(); });
  }
  EXPECT_FALSE(locked(*app));
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(locked(*app));
}

// The launch lock screen has the same idle clock: input there keeps it the launch screen (with
// its automatic prompt); only a quiet spell turns it into an idle lock.
TEST_F(LockControllerTest, ActivityOnTheLaunchLockScreenDefersTheIdleExpiry) {
  auto app = start();
  test::sync(app->loop(), [&] {
    app->persisted().write(keys::kAutolock, "1");
    app->lock().activity();
  });
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(50ms);
    test::sync(app->loop(), [&] { app->lock().activity(); });
  }
  test::sync(app->loop(), [&] { EXPECT_TRUE(app->lock().lockedAtLaunch()); });
  std::this_thread::sleep_for(400ms);
  test::sync(app->loop(), [&] { EXPECT_FALSE(app->lock().lockedAtLaunch()); });
  EXPECT_TRUE(locked(*app));
}

// Any positive number is a valid setting; one too large for the timer's clock must mean "a very
// long time", not a period that wrapped round and has already run out.
TEST_F(LockControllerTest, HugeAutoLockSettingNeverExpiresAtOnce) {
  for (const char* minutes : {"1e12", "1e300", "1.7976931348623157e308"}) {
    auto app = start();
    test::sync(app->loop(), [&] { app->persisted().write(keys::kAutolock, minutes); });
    ASSERT_TRUE(unlock(*app));
    test::sync(app->loop(), [&] { app->lock().activity(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(locked(*app)) << minutes;
  }
}

TEST_F(LockControllerTest, DeviceWorkDefersTheLockUntilTheNextExpiryAfterIt) {
  auto app = start();
  test::sync(app->loop(), [&] { app->persisted().write(keys::kAutolock, "1"); });
  ASSERT_TRUE(unlock(*app));
  std::optional<BusyCounter::Guard> signing;
  test::sync(app->loop(), [&] { signing.emplace(app->busy().hold()); });
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(locked(*app)) << "locked in the middle of a device operation";
  test::sync(app->loop(), [&] { signing.reset(); });
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(locked(*app));
}

TEST_F(LockControllerTest, ChangedSettingAppliesFromTheNextActivity) {
  auto app = start();
  test::sync(app->loop(), [&] { app->persisted().write(keys::kAutolock, "30"); });
  ASSERT_TRUE(unlock(*app));
  test::sync(app->loop(), [&] { app->persisted().write(keys::kAutolock, "1"); });
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(locked(*app)) << "the armed 30-minute period still runs";
  test::sync(app->loop(), [&] { app->lock().activity(); });
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(locked(*app));
}

}  // namespace
}  // namespace pv::app
