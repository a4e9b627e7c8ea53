/*
 * Runs the auth_verify command on a complete Host whose authenticator follows a script, and checks
 * both the answer and the unlocked flag in AppLock. The test fills a shared DialogScript, the
 * authenticator built on that same script acts on it, and the outcome comes back through a promise
 * set by the command's callback. One test stops a host while its dialog is still open and checks
 * that the stop returns in time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "host/host.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/host/scripted_authenticator.hpp"
#include "tests/support/test_env.hpp"

namespace pv::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class AuthVerifyTest : public ::testing::Test {
 protected:
  // The answer, or nothing when none came within `limit`.
  std::optional<CommandOutcome> verify(std::chrono::milliseconds limit = 5s) {
    // The callback shares ownership of the promise because it may run after verify has given up
    // waiting and returned; a promise on the stack would be gone by then.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto f = answer->get_future();
    host.dispatcher().call("auth_verify", {{"reason", "unlock Pellam Vault"}},
                           [answer](CommandOutcome o) { answer->set_value(std::move(o)); });
    if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return f.get();
  }
  bool unlocked() { return host.state().get<AppLock>().unlocked.load(); }

  // Order matters here: the host is built last, once the state directory is redirected and the
  // script exists, and it is destroyed before either.
  test::TempDir home;
  test::ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  std::shared_ptr<test::DialogScript> dialog = std::make_shared<test::DialogScript>();
  Host host{std::make_unique<test::MemoryCredentialStore>(),
            std::make_unique<test::ScriptedAuthenticator>(dialog)};
};

TEST_F(AuthVerifyTest, OnlySuccessUnlocksAndFailuresAnswerWithTheirName) {
  // Each verify() takes the next entry, so the first two calls fail and the third unlocks.
  dialog->answers = {"UserCanceled", "Authentication", "success"};
  auto o = verify();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->error, "UserCanceled");
  EXPECT_EQ(verify()->error, "Authentication");
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(dialog->lastReason, "unlock Pellam Vault");

  o = verify();
  ASSERT_TRUE(o && o->ok) << (o ? o->error : "no answer");
  EXPECT_EQ(o->value, json(true));
  EXPECT_TRUE(unlocked());
}

// Closing the window while the unlock dialog is open: the host must stop without waiting for an
// answer that nobody will give, whether or not the dialog can be cancelled.
TEST_F(AuthVerifyTest, StoppingDoesNotWaitForAnOpenDialog) {
  for (const bool ignoresCancel : {false, true}) {
    SCOPED_TRACE(ignoresCancel ? "a dialog cancelling cannot reach"
                               : "a dialog that can be cancelled");
    auto script = std::make_shared<test::DialogScript>();
    script->ignoreCancel = ignoresCancel;
    auto quitting = std::make_unique<Host>(std::make_unique<test::MemoryCredentialStore>(),
                                           std::make_unique<test::ScriptedAuthenticator>(script));
    quitting->dispatcher().call("auth_verify", {{"reason", "r"}}, [](CommandOutcome) {});
    ASSERT_TRUE(script->waitOpened(1));

    // Stopping runs on its own thread so that the wait for it can be bounded.
    auto stopped = std::async(std::launch::async, [&] { quitting->stop(); });
    const bool quick = stopped.wait_for(5s) == std::future_status::ready;
    script->release();  // lets a stuck stop finish, so a failure here is reported, not hung
    stopped.wait();
    EXPECT_TRUE(quick) << "stop waited for the dialog";
    if (!ignoresCancel) {
      std::lock_guard lock(script->mutex);
      EXPECT_TRUE(script->cancelled) << "the dialog was left open";
    }
  }
}

}  // namespace
}  // namespace pv::host
