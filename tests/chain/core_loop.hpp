#pragma once
// The core's side of a network test: an app loop thread, the Invoker, and a host whose rpc_post
// is the real proxy (unlocked) and whose app_trace lines are kept for the test to read.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/invoke.hpp"
#include "app/trace.hpp"
#include "host/commands.hpp"
#include "host/host_state.hpp"
#include "host/rpc_proxy.hpp"

namespace pv::test {

class CoreLoop {
 public:
  CoreLoop() {
    host::registerHostStates(state_);
    state_.get<host::AppLock>().unlocked = true;
    dispatcher_.implementAsync("rpc_post",
                               [](nlohmann::json a) { return host::rpcPostCommand(std::move(a)); });
    dispatcher_.implement("app_trace", [this](const nlohmann::json& a) {
      std::lock_guard lock(mutex_);
      traces_.push_back("ui: " + a.at("msg").get<std::string>());
      return nlohmann::json(nullptr);
    });
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~CoreLoop() {
    work_.reset();
    loop_.stop();
    thread_.join();
    // Answers still on their way must find nothing to resume, not a destroyed loop.
    runtime_.stop();
    runtime_.join();
  }

  // Runs a coroutine on the app loop and waits for its result (or rethrows its failure).
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(loop_, std::move(a), asio::use_future).get();
  }

  app::Invoker& invoker() { return invoker_; }
  app::Tracer& tracer() { return tracer_; }
  asio::io_context& loop() { return loop_; }
  std::vector<std::string> traces() {
    std::lock_guard lock(mutex_);
    return traces_;
  }

 private:
  // The loop outlives the runtime: commands the runtime drops still address their answers to it.
  asio::io_context loop_;
  host::HostState state_;
  asio::thread_pool runtime_{2};
  host::Dispatcher dispatcher_{state_, runtime_};
  asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
  app::Invoker invoker_{dispatcher_, loop_.get_executor()};
  app::Tracer tracer_{invoker_};
  std::mutex mutex_;
  std::vector<std::string> traces_;
  std::thread thread_;
};

}  // namespace pv::test
