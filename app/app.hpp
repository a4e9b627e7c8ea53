#pragma once
// The app core: one event loop thread that owns all app state, its entry to the host, and the
// page API the window or browser mode carries.

#include <functional>
#include <memory>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/api/page_api.hpp"
#include "app/flows/lock_controller.hpp"
#include "app/state/local_store.hpp"
#include "app/state/persisted_state.hpp"
#include "app/invoke.hpp"
#include "app/trace.hpp"

namespace pv::host {
class Dispatcher;
}

namespace pv::app {

class NetworkServices;

class App {
 public:
  struct Options {
    std::filesystem::path localStoreFile = LocalStore::defaultPath();
    std::chrono::milliseconds minute = std::chrono::minutes(1);  // tests shorten the idle clock
  };
  App(host::Dispatcher& dispatcher, Options options);
  explicit App(host::Dispatcher& dispatcher) : App(dispatcher, Options{}) {}
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  api::PageApi& pageApi() { return pageApi_; }
  Invoker& invoker() { return invoker_; }
  Tracer& tracer() { return tracer_; }
  PersistedState& persisted() { return persisted_; }
  LockController& lock() { return lock_; }
  BusyCounter& busy() { return busy_; }
  NetworkServices& network() { return *network_; }
  asio::io_context& loop() { return loop_; }

  // Runs on the app loop once the page says it has rendered.
  void onPageReady(std::function<void()> f) { pageReady_ = std::move(f); }

  void stop();

 private:
  void registerOperations();
  asio::awaitable<void> loadDocument();

  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
  Invoker invoker_;
  Tracer tracer_{invoker_};
  api::PageApi pageApi_;
  LocalStore local_;
  PersistedState persisted_;
  BusyCounter busy_;
  LockController lock_;
  std::unique_ptr<NetworkServices> network_;
  std::function<void()> pageReady_;
  std::thread thread_;
};

}  // namespace pv::app
