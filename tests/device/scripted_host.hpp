#pragma once
// The real dispatcher and command table with Ledger command bodies a test scripts, and the app
// loop the device layer runs on. For the transport rules that no device behaviour decides.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/invoke.hpp"
#include "app/trace.hpp"
#include "base/error.hpp"
#include "host/commands.hpp"
#include "host/host_state.hpp"

namespace pv::device::test {

using nlohmann::json;
using namespace std::chrono_literals;

// One io_context thread: the app loop. Owners stop the thread first and destroy the loop last,
// after every object that holds a timer or posts to it.
class AppLoop {
 public:
  AppLoop() : thread_([this] { context_.run(); }) {}
  ~AppLoop() { stopThread(); }

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  void stopThread() {
    if (!thread_.joinable()) return;
    work_.reset();
    context_.stop();
    thread_.join();
  }

  // Runs the coroutine `f` on the loop and waits for its result.
  template <class F>
  auto run(F f) {
    return asio::co_spawn(context_, std::move(f), asio::use_future).get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;
};

class ScriptedHost {
 public:
  using Body = std::function<json(const json& args)>;

  ScriptedHost() {
    host::registerHostStates(state);
    state.get<host::AppLock>().unlocked = true;
    dispatcher.implement("app_trace", [this](const json& a) {
      std::lock_guard lock(mutex);
      traces.push_back(a.at("msg").get<std::string>());
      return json(nullptr);
    });
  }

  // The command logs "<name> <deviceId or apduHex>" when called, waits `delay`, then answers.
  void script(const std::string& name, Body body, std::chrono::milliseconds delay = 0ms) {
    dispatcher.implementAsync(name, [this, name, body, delay](json args) -> asio::awaitable<json> {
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

  void record(const std::string& line) {
    std::lock_guard lock(mutex);
    calls.push_back(line);
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::vector<std::string> traceLines() {
    std::lock_guard lock(mutex);
    return traces;
  }

  host::HostState state;
  asio::thread_pool runtime{2};
  host::Dispatcher dispatcher{state, runtime};
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> traces;
};

// A session-less device layer on a scripted host.
struct ScriptedRig {
  ~ScriptedRig() { loop.stopThread(); }
  AppLoop loop;
  ScriptedHost host;
  app::Invoker invoker{host.dispatcher, loop.executor()};
  app::Tracer tracer{invoker};
};

}  // namespace pv::device::test
