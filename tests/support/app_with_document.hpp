#pragma once
// An app core over a fake host holding the document a test chooses, unlocked and loaded, and
// page API calls made as the page makes them.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/support/test_env.hpp"

namespace pv::test {

class AppWithDocument : public ::testing::Test {
 protected:
  void start(const nlohmann::json& document) {
    host.stored = document.dump();
    app = std::make_unique<pv::app::App>(host, options());
    ASSERT_TRUE(onLoop(app->loop(), [&]() -> asio::awaitable<bool> { co_return co_await app->lock().unlock("r"); }));
    for (int i = 0; i < 400 && !app->persisted().loaded(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // No relay: a shown vault's sync would otherwise reach out to the built-in one, over a request
  // thread that may still be running when the app goes.
  pv::app::App::Options options() {
    pv::app::App::Options o{dir.path() / "preferences.json", std::chrono::minutes(1)};
    o.builtInRelayUrl = "";
    return o;
  }
  nlohmann::json call(const std::string& op, nlohmann::json args = nlohmann::json::object()) {
    std::promise<std::string> answer;
    app->pageApi().request(nlohmann::json{{"id", 1}, {"op", op}, {"args", std::move(args)}}.dump(),
                           [&](const std::string& text) { answer.set_value(text); });
    return nlohmann::json::parse(answer.get_future().get());
  }
  TempDir dir;
  FakeHost host;
  std::unique_ptr<pv::app::App> app;
};

}  // namespace pv::test
