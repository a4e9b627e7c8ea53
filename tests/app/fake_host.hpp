#pragma once
// A stand-in host for core tests: the real dispatcher and command table, with command bodies
// the test scripts (what the OS, the store or the authentication dialog would answer).

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "host/commands.hpp"
#include "host/host_state.hpp"
#include "tests/host/test_env.hpp"

namespace pv::test {

struct FakeHost {
  FakeHost() {
    host::registerHostStates(state);
    dispatcher.implement("storage_load", [this](const nlohmann::json&) {
      ++loads;
      if (loadError) throw CommandError(*loadError);
      return nlohmann::json(stored);
    });
    dispatcher.implement("storage_save", [this](const nlohmann::json& a) {
      std::lock_guard lock(mutex);
      saves.push_back(a.at("data").get<std::string>());
      stored = saves.back();
      return nlohmann::json(nullptr);
    });
    dispatcher.implement("app_lock", [this](const nlohmann::json&) {
      ++appLocks;
      state.get<host::AppLock>().unlocked = false;
      return nlohmann::json(nullptr);
    });
    dispatcher.implementAsync("auth_verify", [this](nlohmann::json) -> asio::awaitable<nlohmann::json> {
      if (authAnswer != "success") throw CommandError(authAnswer);
      state.get<host::AppLock>().unlocked = true;
      co_return true;
    });
    dispatcher.implement("app_trace", [](const nlohmann::json&) { return nlohmann::json(nullptr); });
  }
  std::size_t saveCount() {
    std::lock_guard lock(mutex);
    return saves.size();
  }

  host::HostState state;
  asio::thread_pool runtime{1};
  host::Dispatcher dispatcher{state, runtime};
  std::mutex mutex;
  std::vector<std::string> saves;
  std::string stored = "{}";
  std::optional<std::string> loadError;
  std::string authAnswer = "success";
  std::atomic<int> loads{0};
  std::atomic<int> appLocks{0};
};

// Runs `f` on the app loop and waits for its result.
template <class F>
auto onLoop(app::App& app, F f) {
  return asio::co_spawn(app.loop(), std::move(f), asio::use_future).get();
}

template <class F>
void sync(app::App& app, F f) {
  onLoop(app, [&]() -> asio::awaitable<void> {
    f();
    co_return;
  });
}

}  // namespace pv::test
