/*
 * Sends commands by name through the dispatcher of a real Host and checks the answers, the lock
 * gate and the effects on disk. The fixture gives the host an in-memory credential store, a
 * scripted authenticator and state and data directories inside a temporary home. Most tests set or
 * read the unlocked flag in AppLock directly instead of going through auth_verify. The open_url
 * tests put a small shell script first on PATH and read back what it recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "host/host.hpp"
#include "host/log/trace_log.hpp"
#include "tests/host/scripted_authenticator.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/test_env.hpp"

namespace pv::host {
namespace {

using nlohmann::json;
using boundary::ArgType;
using boundary::commandTable;

// Turns the callback style of the dispatcher into a blocking call. After ten seconds the
// expectation fails, but get() still waits for the answer, so the promise captured by reference
// stays alive until it is set.
CommandOutcome call(Host& host, std::string_view name, const json& args = json::object()) {
  std::promise<CommandOutcome> p;
  auto f = p.get_future();
  host.dispatcher().call(name, args, [&p](CommandOutcome o) { p.set_value(std::move(o)); });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

// Arguments that satisfy each command's declared keys.
json validArgs(const CommandSpec& spec) {
  // Only Text keys get a value; keys of other types are left out. The value "x" passes the
  // argument check but is no real URL or device data, so a command's body may still fail on it.
  json args = json::object();
  for (const auto& a : spec.args)
    if (a.type == ArgType::Text) args[std::string(a.key)] = "x";
  return args;
}

class CommandsTest : public ::testing::Test {
 protected:
  // The directories are redirected before the host is constructed, and members are destroyed in
  // reverse, so the host lives entirely within the redirected environment.
  test::TempDir home;
  test::ScopedEnv state{"XDG_STATE_HOME", (home.path() / "state").string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (home.path() / "data").string()};
  std::shared_ptr<test::DialogScript> dialog = std::make_shared<test::DialogScript>();
  Host host{std::make_unique<test::MemoryCredentialStore>(),
            std::make_unique<test::ScriptedAuthenticator>(dialog)};
  bool unlocked() { return host.state().get<AppLock>().unlocked.load(); }
};

TEST_F(CommandsTest, TableHasTheTwentyOneNamesAndTheSixGatedOnes) {
  const std::vector<std::string> expected{"app_version",
                                          "app_trace",
                                          "open_url",
                                          "app_lock",
                                          "auth_verify",
                                          "storage_load",
                                          "storage_save",
                                          "rpc_post",
                                          "update_check",
                                          "update_install",
                                          "ledger_list",
                                          "ledger_connect",
                                          "ledger_exchange",
                                          "ledger_disconnect",
                                          "ledger_usb_is_connected",
                                          "ledger_ble_scan",
                                          "ledger_ble_connect",
                                          "ledger_ble_exchange",
                                          "ledger_ble_disconnect",
                                          "ledger_ble_reconnect",
                                          "ledger_ble_is_connected"};
  std::vector<std::string> names, gated;
  for (const auto& spec : commandTable()) {
    names.emplace_back(spec.name);
    if (spec.gated) gated.emplace_back(spec.name);
  }
  // Order counts as well as content: moving an entry in the command table fails here too.
  ASSERT_EQ(names, expected);
  EXPECT_EQ(gated,
            (std::vector<std::string>{"storage_load", "storage_save", "rpc_post", "update_install",
                                      "ledger_exchange", "ledger_ble_exchange"}));

  // Every name has a body in this build (unlocked, so that the gated ones reach theirs).
  dialog->answers = {"UserCanceled"};
  for (const auto& spec : commandTable()) {
    if (spec.name == "open_url") continue;  // would start the desktop opener
    // Set again on each pass because app_lock is in the table as well and clears the flag for the
    // commands after it.
    host.state().get<AppLock>().unlocked = true;
    const auto o = call(host, spec.name, validArgs(spec));
    // A body may fail for its own reasons, such as no device being attached. Only the two texts
    // that would mean the name leads nowhere are ruled out.
    if (!o.ok) {
      EXPECT_EQ(o.error.find("not found"), std::string::npos) << spec.name << ": " << o.error;
      EXPECT_NE(o.error, std::string(spec.name) + " is not available in this build yet");
    }
  }
}

// The arguments are valid in both passes, so the lock is the only reason for the first refusal.
// The second pass checks just that this reason is gone, not that the commands succeed.
TEST_F(CommandsTest, GatedCommandsRefuseWhileLocked) {
  for (const auto& spec : commandTable()) {
    if (!spec.gated) continue;
    const auto o = call(host, spec.name, validArgs(spec));
    EXPECT_FALSE(o.ok) << spec.name;
    EXPECT_EQ(o.error, "app is locked") << spec.name;
  }
  host.state().get<AppLock>().unlocked = true;
  for (const auto& spec : commandTable()) {
    if (!spec.gated) continue;
    EXPECT_NE(call(host, spec.name, validArgs(spec)).error, "app is locked") << spec.name;
  }
}

// The host stays locked throughout, yet the gated rpc_post and storage_save answer with an
// argument error and not with "app is locked": arguments are checked before the gate. Names must
// match exactly, so a shortened, an upper-case and an empty one are all unknown.
TEST_F(CommandsTest, UnknownNamesAndBadArgumentsAreRefusedWithoutSideEffects) {
  struct Case {
    std::string name;
    json args;
    std::string errorStart;
  } cases[] = {
      {"app_versio", json::object(), "command app_versio not found"},
      {"APP_VERSION", json::object(), "command APP_VERSION not found"},
      {"", json::object(), "command  not found"},
      {"app_trace", json::object(), "invalid args `msg` for command `app_trace`"},
      {"app_trace", {{"msg", 5}}, "invalid args `msg` for command `app_trace`"},
      {"app_trace", json::array(), "invalid args for command `app_trace`"},
      {"open_url", {{"url", nullptr}}, "invalid args `url` for command `open_url`"},
      {"ledger_connect", {{"deviceId", 7}}, "invalid args `deviceId` for command `ledger_connect`"},
      {"rpc_post", {{"url", "https://a"}, {"body", "{}"}, {"headers", {{"a"}}}},
       "invalid args `headers` for command `rpc_post`"},
      {"storage_save", json::object(), "invalid args `data` for command `storage_save`"},
  };
  for (const auto& c : cases) {
    const auto o = call(host, c.name, c.args);
    EXPECT_FALSE(o.ok) << c.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; whatever detail follows the prefix is left open.
    EXPECT_EQ(o.error.rfind(c.errorStart, 0), 0u) << c.name << ": " << o.error;
  }
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(std::filesystem::exists(traceLogPath())) << "a refused app_trace must not write";
}

TEST_F(CommandsTest, OptionalDeviceIdMayBeAbsentOrNull) {
  for (const json& args : {json::object(), json{{"deviceId", nullptr}}}) {
    // Only an argument error is ruled out; the connect itself is free to fail.
    const auto o = call(host, "ledger_connect", args);
    EXPECT_EQ(o.error.find("invalid args"), std::string::npos) << o.error;
  }
}

TEST_F(CommandsTest, AppVersionIsStable) {
  const auto a = call(host, "app_version");
  const auto b = call(host, "app_version");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, json(PV_VERSION));  // the project's version, as the build was given it
  EXPECT_EQ(a.value, b.value);
}

TEST_F(CommandsTest, StorageWorksOnlyWhileUnlocked) {
  const auto blob = home.path() / "data" / "local.pellam.vault" / "pellamvault.dat";
  EXPECT_EQ(call(host, "storage_save", {{"data", "{\"a\":1}"}}).error, "app is locked");
  EXPECT_EQ(call(host, "storage_load").error, "app is locked");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data")) << "nothing touched while locked";

  // Setting the flag directly opens the gate without a dialog; the commands read the same AppLock.
  host.state().get<AppLock>().unlocked = true;
  ASSERT_TRUE(call(host, "storage_save", {{"data", "{\"a\":1}"}}).ok);
  // The saved text {"a":1} has seven characters and the stored file is 28 bytes longer, so 35 in
  // all.
  EXPECT_EQ(std::filesystem::file_size(blob), 7u + 28u);
  // The answer is the saved text as one JSON string, not the object it would parse to.
  EXPECT_EQ(call(host, "storage_load").value, json("{\"a\":1}"));

  // Locking closes the gate again although the blob is still on disk.
  EXPECT_TRUE(call(host, "app_lock").ok);
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(call(host, "storage_load").error, "app is locked");
}

TEST_F(CommandsTest, AppTraceWritesOneUiLine) {
  ASSERT_TRUE(call(host, "app_trace", {{"msg", "hello"}}).ok);
  std::ifstream in(traceLogPath());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Only what follows the first "] " is compared, so the prefix of the log line may vary.
  EXPECT_EQ(line.substr(line.find("] ") + 2), "ui: hello");
}

// A stand-in for the desktop opener that records the arguments it was given.
class OpenUrlTest : public CommandsTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home.path() / "bin");
    const auto opener = home.path() / "bin" / "xdg-open";
    // The script appends each argument as a line of its own and adds to the .calls file last. Once
    // a line shows up there, the arguments of that run are complete.
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << record.string() << "'; done\necho . >> '" << record.string() << ".calls'\n";
    // The opener is found through PATH, which takes only files with execute permission.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> recorded(std::size_t calls) {
    // The opener is a separate process that may still be running when the command has answered, so
    // its record is polled for. When the deadline passes, whatever was written is returned and the
    // caller's comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines(record.string() + ".calls").size() < calls && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return lines(record.string());
  }
  static std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    // A file that does not exist yet gives an empty list, which lets the polling begin before the
    // opener has written anything.
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::filesystem::path record = home.path() / "opened.txt";
  // PATH changes after the base class has built the host, so these tests rely on the opener being
  // looked up when the command runs.
  test::ScopedEnv path{"PATH", (home.path() / "bin").string() + ":/usr/bin:/bin"};
};

TEST_F(OpenUrlTest, RefusesAnythingButExactHttps) {
  // The start of the URL is compared as it stands: upper case, a single slash and a leading space
  // are each enough for a refusal.
  for (const char* url : {"http://example.com", "HTTPS://example.com", "", "https:/x", " https://x",
                          "file:///etc/passwd"}) {
    const auto o = call(host, "open_url", {{"url", url}});
    EXPECT_FALSE(o.ok) << url;
    EXPECT_EQ(o.error, "refusing to open a non-https url") << url;
  }
  // Gives an opener started by mistake time to leave its record before the check that there is
  // none.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenUrlTest, StartsTheOpenerOnceWithTheUrlAsItsOnlyArgument) {
  // Shell metacharacters must reach the opener untouched, as one argument.
  const std::string url = "https://explorer.example/tx/0xabc?a=1&b=$(touch pwned); echo hi";
  const auto o = call(host, "open_url", {{"url", url}});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.value.is_null());
  EXPECT_EQ(recorded(1), std::vector<std::string>{url});
  // Had a shell evaluated the URL, its touch would have created this file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(OpenUrlTest, MissingOpenerFailsWithTheSystemText) {
  // The directory is not created, so the lookup finds no xdg-open and the system's own error text
  // comes back.
  test::ScopedEnv noPath{"PATH", (home.path() / "empty").string()};
  const auto o = call(host, "open_url", {{"url", "https://example.com"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "No such file or directory");
}

}  // namespace
}  // namespace pv::host
