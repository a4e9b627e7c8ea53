// The sandbox's unlock: the host's authentication waits for the page's answer, which comes
// through the page endpoint; everything else the page asks goes to the core unchanged.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "tools/sandbox/sandbox_profile.hpp"

namespace pv::sandbox {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// These tests run SandboxUnlock::verify() on a background thread, where it blocks, while the test
// thread plays the page through a SandboxPageEndpoint wrapped around a stub core. The stub answers
// on the spot with a fixed reply and records each op it is given, so a test can tell what was
// passed on from what the endpoint answered itself. An answer is sent only after waitFor has seen
// the prompt, because the background thread may not have reached verify() yet.
class CoreStub final : public boundary::PageEndpoint {
 public:
  void request(std::string message, Sink reply) override {
    const auto parsed = json::parse(message, nullptr, false);
    // Parsing runs with exceptions off, so unreadable text gives a discarded value, which is not
    // an object and is recorded as "<unparsable>".
    forwarded.push_back(parsed.is_object() ? parsed.value("op", "") : "<unparsable>");
    reply(R"({"id":1,"ok":true,"result":"core"})");
  }
  std::shared_ptr<void> subscribe(Sink) override { return std::make_shared<int>(0); }
  std::vector<std::string> forwarded;
};

struct Events {
  std::mutex m;
  std::vector<json> seen;
  // The sink captures this, so an Events must outlive its subscription; the tests declare it
  // before the handle, which is then destroyed first. The lock is needed because a prompt can
  // arrive from the verifying thread while the test reads the size.
  boundary::PageEndpoint::Sink sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(m);
      seen.push_back(json::parse(text));
    };
  }
  size_t size() {
    std::lock_guard lock(m);
    return seen.size();
  }
};

// Relies on the reply coming before request() returns: the sink writes to a local by reference.
// With no reply the result stays null.
json ask(boundary::PageEndpoint& page, json request) {
  json answer;
  page.request(request.dump(), [&](const std::string& text) { answer = json::parse(text); });
  return answer;
}

json answerWith(boundary::PageEndpoint& page, json args) {
  return ask(page, json{{"id", 7}, {"op", "sandbox.answerUnlock"}, {"args", std::move(args)}});
}

// Polls up to 500 times with 10 ms between, so about five seconds at most, then checks once more.
// It returns void because ASSERT_TRUE needs that.
void waitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready());
}

// What verify() ends with: "" for success, else the failure's name.
std::future<std::string> verifyInBackground(SandboxUnlock& unlock) {
  // The async policy forces a real thread; a deferred task would start only at get(), and the
  // prompt would never appear. The future's destructor waits for the thread, so the captured
  // unlock must be declared before the future.
  return std::async(std::launch::async, [&unlock] {
    try {
      unlock.verify("unlock Pellam Vault");
      return std::string();
    } catch (const CommandError& e) {
      return std::string(e.what());
    }
  });
}

TEST(SandboxUnlockTest, EachAnswerOfThePageEndsTheWaitingAuthentication) {
  const std::pair<const char*, const char*> cases[] = {
      {"success", ""}, {"cancel", "UserCanceled"}, {"fail", "Authentication"}};
  for (const auto& [word, outcome] : cases) {
    SCOPED_TRACE(word);
    CoreStub core;
    auto unlock = std::make_shared<SandboxUnlock>();
    SandboxPageEndpoint page(core, unlock);
    Events events;
    auto handle = page.subscribe(events.sink());

    auto result = verifyInBackground(*unlock);
    waitFor([&] { return events.size() == 1; });
    EXPECT_EQ(events.seen[0], (json{{"topic", "sandbox.unlockPrompt"},
                                    {"payload", {{"reason", "unlock Pellam Vault"}}}}));
    // A page loaded while the prompt waits is shown it at once.
    Events late;
    auto lateHandle = page.subscribe(late.sink());
    EXPECT_EQ(late.size(), 1u);

    EXPECT_EQ(answerWith(page, {{"answer", word}}), (json{{"id", 7}, {"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(result.get(), outcome);
    EXPECT_TRUE(core.forwarded.empty());
  }
}

TEST(SandboxUnlockTest, RefusesAnswersNobodyAskedForOrCannotMean) {
  CoreStub core;
  auto unlock = std::make_shared<SandboxUnlock>();
  SandboxPageEndpoint page(core, unlock);
  EXPECT_EQ(answerWith(page, {{"answer", "success"}})["error"]["message"], "No unlock prompt is waiting");

  auto result = verifyInBackground(*unlock);
  // Nobody subscribes in this test, so the wait asks the unlock itself rather than counting
  // events.
  waitFor([&] { return unlock->waitingReason().has_value(); });
  // In turn: an unknown word, a value that is not text, a missing answer, and a valid answer
  // beside an unknown member.
  for (const json& args : {json{{"answer", "yes"}}, json{{"answer", 1}}, json::object(),
                           json{{"answer", "success"}, {"extra", true}}}) {
    SCOPED_TRACE(args.dump());
    const auto reply = answerWith(page, args);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"]["message"], "sandbox.answerUnlock takes answer: \"success\", \"cancel\" or \"fail\"");
  }
  EXPECT_TRUE(unlock->waitingReason().has_value()) << "a refused answer must not end the prompt";

  // Quitting ends the prompt nobody answered, and every later one at once.
  unlock->cancel();
  EXPECT_EQ(result.get(), "AppCanceled");
  // This call is made on the test thread, so a verify() that still waited would hang the test
  // instead of failing it.
  EXPECT_THROW(unlock->verify("again"), CommandError);
}

TEST(SandboxUnlockTest, EveryOtherOperationGoesToTheCore) {
  CoreStub core;
  SandboxPageEndpoint page(core, std::make_shared<SandboxUnlock>());
  EXPECT_EQ(ask(page, {{"id", 1}, {"op", "lock.unlock"}, {"args", {{"reason", "x"}}}})["result"], "core");
  page.request("not json", [](const std::string&) {});  // the core answers what it cannot read
  EXPECT_EQ(core.forwarded, (std::vector<std::string>{"lock.unlock", "<unparsable>"}));
}

}  // namespace
}  // namespace pv::sandbox
