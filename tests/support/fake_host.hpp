#pragma once
// The host as a core test sees it: the shared command table with its argument and lock checks,
// and command bodies the test scripts (what the OS, the store, a device or the authentication
// dialog would answer). Every call and every trace line is kept for the test to read.

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "boundary/commands.hpp"

namespace pv::test {

class FakeHost final : public boundary::CommandCaller {
 public:
  using json = nlohmann::json;
  using SyncBody = std::function<json(const json& args)>;
  using AsyncBody = std::function<asio::awaitable<json>(json args)>;

  // Starts locked, as the real host does; the storage, lock and trace commands answer from the
  // fields below.
  FakeHost() {
    implement("app_trace", [this](const json& a) {
      std::lock_guard lock(mutex_);
      traces_.push_back(a.at("msg").get<std::string>());
      return json(nullptr);
    });
    implement("app_lock", [this](const json&) {
      ++appLocks;
      unlocked = false;
      return json(nullptr);
    });
    implementAsync("auth_verify", [this](json) -> asio::awaitable<json> {
      if (authAnswer != "success") throw CommandError(authAnswer);
      unlocked = true;
      co_return true;
    });
    implement("storage_load", [this](const json&) {
      ++loads;
      std::lock_guard lock(mutex_);
      if (loadError) throw CommandError(*loadError);
      return json(stored);
    });
    implement("storage_save", [this](const json& a) {
      std::lock_guard lock(mutex_);
      saves.push_back(a.at("data").get<std::string>());
      stored = saves.back();
      return json(nullptr);
    });
  }
  ~FakeHost() override {
    runtime_.stop();
    runtime_.join();
  }

  // Like the real dispatcher: a body fits the command's kind in the table.
  void implement(const std::string& name, SyncBody body) {
    requireKind(name, true);
    bodies_[name] = {std::move(body), {}};
  }
  void implementAsync(const std::string& name, AsyncBody body) {
    requireKind(name, false);
    bodies_[name] = {{}, std::move(body)};
  }

  // A body that logs "<name> <deviceId or apduHex>" when called, waits `delay` on a runtime
  // thread, answers, and logs "<name> done".
  void script(const std::string& name, SyncBody body,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    implementAsync(name, [this, name, body = std::move(body), delay](json args) -> asio::awaitable<json> {
      std::string detail;
      if (args.contains("deviceId") && args["deviceId"].is_string()) detail = args["deviceId"];
      if (args.contains("apduHex")) detail = args["apduHex"];
      record(detail.empty() ? name : name + " " + detail);
      if (delay.count()) {
        asio::steady_timer t(co_await asio::this_coro::executor, delay);
        co_await t.async_wait(asio::use_awaitable);
      }
      json answer = body(args);
      record(name + " done");
      co_return answer;
    });
  }

  void call(std::string_view name, const json& args, Reply reply) override {
    if (auto why = boundary::refusal(name, args, !unlocked); !why.empty())
      return reply({false, nullptr, why});
    const auto it = bodies_.find(std::string(name));
    if (it == bodies_.end())
      return reply({false, nullptr, std::string(name) + " is not scripted in this test"});
    json a = args.is_null() ? json::object() : args;
    // Like the real host: synchronous commands answer before call returns, the others later
    // from another thread.
    if (it->second.sync) {
      try {
        return reply({true, it->second.sync(a), {}});
      } catch (const std::exception& e) {
        return reply({false, nullptr, e.what()});
      }
    }
    asio::co_spawn(runtime_, it->second.async(std::move(a)), [reply](std::exception_ptr e, json value) {
      if (!e) return reply({true, std::move(value), {}});
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        reply({false, nullptr, ex.what()});
      }
    });
  }

  void record(const std::string& line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(line);
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  // What the core sent through app_trace (the host would prefix "ui: ").
  std::vector<std::string> traces() {
    std::lock_guard lock(mutex_);
    return traces_;
  }
  std::size_t saveCount() {
    std::lock_guard lock(mutex_);
    return saves.size();
  }

  std::atomic<bool> unlocked{false};
  std::string authAnswer = "success";
  std::string stored = "{}";
  std::optional<std::string> loadError;
  std::vector<std::string> saves;
  std::atomic<int> loads{0};
  std::atomic<int> appLocks{0};

 private:
  static void requireKind(const std::string& name, bool sync) {
    const auto* spec = boundary::findCommand(name);
    if (!spec || spec->sync != sync)
      throw std::logic_error("not a" + std::string(sync ? " synchronous" : "n asynchronous") +
                             " command: " + name);
  }
  // Bodies are set up before the core calls; only the recorded lines are shared across threads.
  struct Body {
    SyncBody sync;
    AsyncBody async;
  };
  std::map<std::string, Body> bodies_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> traces_;
  asio::thread_pool runtime_{2};
};

}  // namespace pv::test
