/*
 * Runs the whole App against a fake host and a temporary preferences file to check how persisted
 * settings are loaded, changed and saved. Unlocking triggers the load; after it, writes change the
 * document in memory and are saved in a batch a little later, or when the app stops. If the load
 * fails, writes stay in memory and nothing goes to the host. Work on the app's state is passed to
 * its loop, while the test thread waits and reads the host's counters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/app.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/support/test_env.hpp"

namespace pv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PersistedStateTest : public ::testing::Test {
 protected:
  App::Options options() { return {dir.path() / "preferences.json", std::chrono::minutes(1)}; }
  // Unlocks and waits until the load has reached the host. The host may count the load before the
  // app has taken in the answer, so an empty call through the loop follows to let work already
  // queued there go first.
  void unlock(App& app) {
    ASSERT_TRUE(test::onLoop(app.loop(), [&]() -> asio::awaitable<bool> { co_return co_await app.lock().unlock("r"); }));
    waitFor([&] { return host.loads.load() == 1; });
    test::sync(app.loop(), [] {});
  }
  // Polls for about two seconds at most (400 times 5 ms) and gives up without failing, so the
  // caller has to check the result itself.
  template <class P>
  void waitFor(P p) {
    for (int i = 0; i < 400 && !p(); ++i) std::this_thread::sleep_for(5ms);
  }
  test::TempDir dir;
  test::FakeHost host;
};

TEST_F(PersistedStateTest, BurstOfWritesEndsInOneSave) {
  App app(host, options());
  unlock(app);
  // Ten writes spread over at least 80 ms, so they do not all arrive in one turn of the loop. The
  // single save must hold the last value, v9.
  for (int i = 0; i < 10; ++i) {
    test::sync(app.loop(), [&] { app.persisted().write(keys::kLastVault, "v" + std::to_string(i)); });
    std::this_thread::sleep_for(8ms);
  }
  std::this_thread::sleep_for(600ms);
  ASSERT_EQ(host.saveCount(), 1u);
  EXPECT_EQ(json::parse(host.saves[0]), json({{keys::kLastVault, "v9"}}));
}

TEST_F(PersistedStateTest, ChangeMadeJustBeforeQuittingIsSaved) {
  App app(host, options());
  unlock(app);
  test::sync(app.loop(), [&] { app.persisted().write(keys::kLastVault, "v1"); });
  // There is no wait between the write and the check, so stop() itself has to bring the pending
  // save to the host before it returns.
  app.stop();
  ASSERT_EQ(host.saveCount(), 1u);
  EXPECT_EQ(json::parse(host.saves[0]), json({{keys::kLastVault, "v1"}}));
}

TEST_F(PersistedStateTest, NothingIsSavedBeforeTheLoadOrAfterItFailed) {
  host.loadError = "storage decryption failed (key mismatch or tampering)";
  App app(host, options());
  test::sync(app.loop(), [&] { app.persisted().write(keys::kVaults, "[]"); });  // still locked
  unlock(app);
  test::sync(app.loop(), [&] {
    EXPECT_EQ(app.persisted().unreadable(), "storage decryption failed (key mismatch or tampering)");
    // The write is still visible in memory, as the list below shows, but it must not reach the
    // host: a save now would replace the stored document that could not be read.
    app.persisted().write(keys::kVaults, R"([{"id":"v1"}])");
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(host.saveCount(), 0u);
  test::sync(app.loop(), [&] { EXPECT_EQ(app.persisted().list(keys::kVaults).size(), 1u); });

  // The load runs once per run: a second unlock does not retry it.
  test::sync(app.loop(), [&] { app.lock().activity(); });
  ASSERT_TRUE(test::onLoop(app.loop(), [&]() -> asio::awaitable<bool> { co_return co_await app.lock().unlock("r"); }));
  EXPECT_EQ(host.loads.load(), 1);
}

TEST_F(PersistedStateTest, AnswerThatIsNotAJsonObjectIsUnreadable) {
  // Valid JSON, but an array; settings are looked up by key, so only an object will do.
  host.stored = "[1,2]";
  App app(host, options());
  unlock(app);
  test::sync(app.loop(), [&] { EXPECT_TRUE(app.persisted().unreadable()); });
}

TEST_F(PersistedStateTest, TaggedBigIntegersSurviveSaveAndLoad) {
  // The amount is 2^70, too large for 64 bits, and stays a tagged string of digits all the way.
  // The text must come back character for character.
  const std::string proposals = R"([{"id":"p1","amount":{"token":"t","raw":{"__bigint":"1180591620717411303424"}}}])";
  {
    App app(host, options());
    unlock(app);
    test::sync(app.loop(), [&] { app.persisted().write(keys::kProposals, proposals); });
    waitFor([&] { return host.saveCount() == 1; });
  }
  test::FakeHost second;
  // The second host starts from the first one's document, so the value has to come through the
  // load and not from memory. The first app is already gone at the end of its block.
  second.stored = host.stored;
  App app(second, options());
  ASSERT_TRUE(test::onLoop(app.loop(), [&]() -> asio::awaitable<bool> { co_return co_await app.lock().unlock("r"); }));
  waitFor([&] { return second.loads.load() == 1; });
  test::sync(app.loop(), [&] {
    EXPECT_EQ(app.persisted().read(keys::kProposals), proposals);
    EXPECT_EQ(app.persisted().list(keys::kProposals)[0]["amount"]["raw"]["__bigint"], "1180591620717411303424");
  });
}

TEST_F(PersistedStateTest, NumberSettingsFallBackToTheirDefaults) {
  App app(host, options());
  unlock(app);
  // One text is written to both settings, which judge it differently: "0" is no valid autolock
  // time and gives 5, but is a valid threshold. Fractions are cut for the threshold, so 1.5 gives
  // 1, and 1e300 is capped at 2^53 - 1. The missing case has to come first, because later cases
  // leave their values behind.
  struct {
    std::optional<std::string> stored;
    double autolock;
    std::uint64_t threshold;
  } cases[] = {{std::nullopt, 5, 1000000}, {"0", 5, 0},      {"abc", 5, 1000000},
               {"-3", 5, 1000000},         {"15", 15, 15},   {"1.5", 1.5, 1},
               {"Infinity", 5, 1000000},   {"", 5, 1000000}, {"1e300", 1e300, 9007199254740991}};
  for (const auto& c : cases) {
    test::sync(app.loop(), [&] {
      if (c.stored) {
        app.persisted().write(keys::kAutolock, *c.stored);
        app.persisted().write(keys::kAmountEcho, *c.stored);
      }
      EXPECT_EQ(app.persisted().autolockMinutes(), c.autolock) << c.stored.value_or("(missing)");
      EXPECT_EQ(app.persisted().retypeThreshold(), c.threshold) << c.stored.value_or("(missing)");
    });
  }
  test::sync(app.loop(), [&] {
    // The setter turns a negative number into 0, whereas a negative text already in the store
    // reads as the default.
    app.persisted().setRetypeThreshold(-3);
    EXPECT_EQ(app.persisted().read(keys::kAmountEcho), "0");
    app.persisted().setRetypeThreshold(2500.9);
    EXPECT_EQ(app.persisted().read(keys::kAmountEcho), "2500");
  });
}

TEST_F(PersistedStateTest, OlderLocalDataMovesIntoAnEmptyDocumentOnce) {
  {
    // Lives in its own block so that the older file is written and let go before the app opens it.
    LocalStore older(dir.path() / "preferences.json");
    older.set(keys::kVaults, R"([{"id":"old"}])");
    older.set(keys::kAutolock, "15");
    older.set(keys::kLastConnection, R"({"kind":"usb"})");
    older.set(keys::kLang, "zh");
  }
  App app(host, options());
  unlock(app);
  waitFor([&] { return host.saveCount() == 1; });
  ASSERT_EQ(host.saveCount(), 1u) << "saved at once, without waiting for a change";
  const auto saved = json::parse(host.saves[0]);
  // Only the vaults and the autolock time move. The last connection and the language belong to
  // this machine's file and are still there at the end.
  EXPECT_EQ(saved, json({{keys::kVaults, R"([{"id":"old"}])"}, {keys::kAutolock, "15"}}));

  // The older copies go once the save has been answered, a moment after the host saw it.
  waitFor([&] { return !LocalStore(dir.path() / "preferences.json").get(keys::kVaults); });
  LocalStore after(dir.path() / "preferences.json");
  EXPECT_FALSE(after.get(keys::kVaults));
  EXPECT_FALSE(after.get(keys::kAutolock));
  EXPECT_EQ(after.get(keys::kLastConnection), R"({"kind":"usb"})");
  EXPECT_EQ(after.get(keys::kLang), "zh");
}

TEST_F(PersistedStateTest, OlderLocalDataStaysWhenTheDocumentHasData) {
  // An empty vault list still counts as data: the older vaults must neither replace it nor be
  // deleted.
  host.stored = json({{keys::kVaults, "[]"}}).dump();
  LocalStore(dir.path() / "preferences.json").set(keys::kVaults, R"([{"id":"old"}])");
  App app(host, options());
  unlock(app);
  // That nothing happens cannot be polled for, so the test gives a wrong save time to show up.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(host.saveCount(), 0u);
  EXPECT_TRUE(LocalStore(dir.path() / "preferences.json").get(keys::kVaults));
}

}  // namespace
}  // namespace pv::app
