/*
 * Runs the update commands of a complete host against a local HTTPS server. Tests script the
 * server's answer, call update_check or update_install through the dispatcher, and inspect both
 * the outcome and the PendingUpdate state the two commands share: a check fills or empties it, an
 * install uses it up. Other tests call checkForUpdate directly to cover endpoint placeholders, the
 * https-only rule and the signing key. The server's request list shows whether anything was sent
 * at all.
 */
#include "host/updater/update_check.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "host/host.hpp"
#include "host/store/base64.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/host/scripted_authenticator.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/https_test_server.hpp"

namespace pv::host {
namespace {

using nlohmann::json;
using test::HttpRequest;
using test::HttpResponse;

// A minisign public-key file as the build setting holds it: base64 of the file's text.
std::string publicKeySetting() {
  // Two tag bytes and 40 filler bytes make the 42 bytes of a minisign public key. The filler wraps
  // past 255 and is no real key; the shape is enough here, as no signature gets verified.
  std::vector<std::uint8_t> key{'E', 'd'};
  for (int i = 0; i < 40; ++i) key.push_back(static_cast<std::uint8_t>(i * 7));
  const std::string file =
      "untrusted comment: minisign public key 0001020304050607\n" + base64Encode(key) + "\n";
  // The second layer of base64: the key is already encoded inside the file, and the setting
  // encodes the whole file again.
  return base64Encode(std::vector<std::uint8_t>(file.begin(), file.end()));
}

// A release one major version past this build, whatever its version is.
std::string newerVersion() {
  const std::string current = PV_VERSION;
  // Takes the number before the first dot and adds one, so 1.4.2 gives 2.0.0.
  return std::to_string(std::stoi(current.substr(0, current.find('.'))) + 1) + ".0.0";
}

// Offers the running target and a second platform with different values, so picking the wrong
// entry would show in the url and signature.
std::string manifestOffering(const std::string& version) {
  return json{
      {"version", version},
      {"notes", "Faster sync"},
      {"pub_date", "2025-06-01T12:00:00Z"},
      {"platforms",
       {{updateTarget(), {{"url", "https://dl.rpc.test/pv.tar.gz"}, {"signature", "c2lnbmF0dXJl"}}},
        {"darwin-x86_64", {{"url", "https://dl.rpc.test/mac.tar.gz"}, {"signature", "bWFj"}}}}}}
      .dump();
}

// Declaration order carries weight. The mutex and the answer come before the server, whose handler
// uses them; the host comes last because its config needs the server's port, and so it is
// destroyed first, while server, network and environment still exist.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest()
      : server_([this](const HttpRequest& r) {
          // Held while the answer runs, so a test can replace it without the handler seeing a
          // half-changed function.
          std::lock_guard lock(mutex_);
          return answer_(r);
        }),
        network_({{"updates.rpc.test", server_.port()}}) {}

  std::string endpoint(const std::string& path) const {
    // The host name is a test name that the fixture's network maps to the server's port.
    return "https://updates.rpc.test:" + std::to_string(server_.port()) + path;
  }
  UpdaterConfig config(const std::string& path = "/latest.json") const {
    return {{endpoint(path)}, publicKeySetting()};
  }
  void answer(std::function<HttpResponse(const HttpRequest&)> f) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(f);
  }
  void answer(HttpResponse r) {
    answer([r](const HttpRequest&) { return r; });
  }

  // Turns the dispatcher's callback into a blocking call.
  CommandOutcome call(std::string_view name) {
    std::promise<CommandOutcome> p;
    auto f = p.get_future();
    host_.dispatcher().call(name, json::object(),
                            [&p](CommandOutcome o) { p.set_value(std::move(o)); });
    // A timeout is recorded as a failure, but get() below still waits. That keeps the promise
    // alive for the callback, which holds a reference to it.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(40)), std::future_status::ready) << name;
    return f.get();
  }
  // Returns a copy taken under the state's own mutex, so the test can examine it after the lock is
  // released.
  std::optional<Update> pending() {
    auto& p = host_.state().get<PendingUpdate>();
    std::lock_guard lock(p.mutex);
    return p.update;
  }
  void setPending(std::optional<Update> u) {
    auto& p = host_.state().get<PendingUpdate>();
    std::lock_guard lock(p.mutex);
    p.update = std::move(u);
  }
  // Sets the flag directly, without going through the authentication dialog.
  void unlock() { host_.state().get<AppLock>().unlocked = true; }

  std::mutex mutex_;
  // Until a test sets an answer, the server replies 204, which means no update.
  std::function<HttpResponse(const HttpRequest&)> answer_ = [](const HttpRequest&) {
    return HttpResponse{204, {}, "", {}};
  };
  test::HttpsTestServer server_;
  test::TestNetwork network_;
  test::TempDir home_;
  test::ScopedEnv state_{"XDG_STATE_HOME", (home_.path() / "state").string()};
  std::shared_ptr<test::DialogScript> dialog_ = std::make_shared<test::DialogScript>();
  Host host_{std::make_unique<test::MemoryCredentialStore>(),
             std::make_unique<test::ScriptedAuthenticator>(dialog_), LedgerBackends{}, config()};
};

TEST_F(UpdateCheckTest, ANewerReleaseIsOfferedAndKeptUntilTheNextCheck) {
  answer(HttpResponse::json(manifestOffering(newerVersion())));
  const auto o = call("update_check");  // works while locked
  ASSERT_TRUE(o.ok) << o.error;
  // The caller sees only what it needs to display; the url and signature stay behind in the
  // pending update checked below.
  EXPECT_EQ(o.value, (json{{"version", newerVersion()},
                           {"current", PV_VERSION},
                           {"notes", "Faster sync"},
                           {"date", "2025-06-01T12:00:00Z"}}));
  const auto kept = pending();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->url, "https://dl.rpc.test/pv.tar.gz");
  EXPECT_EQ(kept->signature, "c2lnbmF0dXJl");

  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/latest.json");
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(UpdateCheckTest, NothingNewerEmptiesThePendingUpdate) {
  struct Case {
    const char* name;
    HttpResponse response;
  } cases[] = {
      {"the running version", HttpResponse::json(manifestOffering(PV_VERSION))},
      {"an older version", HttpResponse::json(manifestOffering("0.0.1"))},
      {"204 No Content", {204, {}, "", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plants a leftover from an imagined earlier check, so an empty state afterwards proves this
    // check cleared it.
    setPending(Update{"9.9.9", PV_VERSION, {}, {}, "u", "s"});
    answer(c.response);
    const auto o = call("update_check");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.value.is_null());
    EXPECT_FALSE(pending());
  }
}

// An HTTP error and a manifest without this platform both fail the check. The second offers
// 99.0.0, so the pending version would change if the manifest were stored before its platform
// entry was found.
TEST_F(UpdateCheckTest, AFailedCheckKeepsWhatAnEarlierOneFound) {
  answer(HttpResponse::json(manifestOffering(newerVersion())));
  ASSERT_TRUE(call("update_check").ok);

  answer(HttpResponse{404, {}, "nope", {}});
  EXPECT_EQ(call("update_check").error, "the update endpoint answered 404 Not Found");
  answer(HttpResponse::json(
      R"({"version":"99.0.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})"));
  EXPECT_EQ(call("update_check").error, "the platform `" + updateTarget() +
                                            "` was not found in the response `platforms` object");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, newerVersion());
}

TEST_F(UpdateCheckTest, PlaceholdersInTheEndpointAreFilledIn) {
  // Braces may be written plainly or percent-encoded. On x86_64 the target becomes linux-x86_64
  // and the arch x86_64, giving /u/linux-x86_64/x86_64/tar.gz?v=1.2.3.
  const auto found = checkForUpdate(
      config("/u/{{target}}/{{arch}}/%7B%7Bbundle_type%7D%7D?v={{current_version}}"), "1.2.3");
  EXPECT_FALSE(found);
  const auto arch = updateTarget().substr(std::string("linux-").size());
  EXPECT_EQ(server_.requests().at(0).target, "/u/linux-" + arch + "/" + arch + "/tar.gz?v=1.2.3");
}

TEST_F(UpdateCheckTest, OnlyHttpsIsEverAsked) {
  // The first request is https, but its redirect leads to plain http, which libcurl must refuse to
  // follow.
  answer(HttpResponse{302, {{"Location", "http://updates.rpc.test/latest.json"}}, "", {}});
  EXPECT_EQ(test::errorOf([&] { checkForUpdate(config(), PV_VERSION); }),
            "Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_EQ(server_.requests().size(), 1u);

  EXPECT_EQ(
      test::errorOf([&] {
        checkForUpdate({{"http://updates.rpc.test/latest.json"}, publicKeySetting()}, PV_VERSION);
      }),
      "the update endpoint is not an https URL: http://updates.rpc.test/latest.json");
  // Still one, the request from the redirect case: a plain http endpoint is refused before
  // anything is sent.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdateCheckTest, ABuildWithoutEndpointOffersNothingAndAsksNobody) {
  // No endpoint is a valid configuration: the result is no update, not an error.
  EXPECT_EQ(checkForUpdate({{}, ""}, PV_VERSION), std::nullopt);
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(UpdateCheckTest, AnEndpointNeedsAKeyToVerifyWhatItOffers) {
  answer(HttpResponse::json(manifestOffering(newerVersion())));
  EXPECT_EQ(test::errorOf([&] {
              checkForUpdate({{endpoint("/")}, ""}, PV_VERSION);
            }),
            "this build has no update-signing public key");
  // These fail at successive depths: not base64 at all, base64 of three bytes that form no key
  // file, and a two-line file whose second line is far too short for a key.
  for (const std::string& bad : {std::string("not base64!"), base64Encode({'a', 'b', 'c'}),
                                 base64Encode({'c', '\n', 'R', 'W', 'Q', '='})}) {
    EXPECT_EQ(test::errorOf([&] {
                checkForUpdate({{endpoint("/")}, bad}, PV_VERSION);
              }),
              "the update-signing public key of this build is not a minisign public key")
        << bad;
  }
  // Zero requests, although the server had an update ready, shows that the key is checked before
  // the endpoint is contacted.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(UpdateCheckTest, InstallNeedsACheckedUpdateAndNeverPretends) {
  unlock();
  EXPECT_EQ(call("update_install").error, "no update to install; check again");

  answer(HttpResponse::json(manifestOffering(newerVersion())));
  ASSERT_TRUE(call("update_check").ok);
  // The pending update is taken before the install is refused, so a second attempt reports that
  // there is nothing to install until another check succeeds.
  EXPECT_EQ(call("update_install").error, "installing updates is not available in this build");
  EXPECT_FALSE(pending()) << "an install attempt uses the pending update up";
  EXPECT_EQ(call("update_install").error, "no update to install; check again");
}

TEST_F(UpdateCheckTest, InstallWhileLockedLeavesThePendingUpdateAlone) {
  answer(HttpResponse::json(manifestOffering(newerVersion())));
  ASSERT_TRUE(call("update_check").ok);
  // The lock is tested before the pending update is taken, so the offer is still there after
  // unlocking.
  EXPECT_EQ(call("update_install").error, "app is locked");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, newerVersion());
}

}  // namespace
}  // namespace pv::host
