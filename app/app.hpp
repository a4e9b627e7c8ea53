#pragma once
// The app core: one event loop thread that owns all app state, its entry to the host, and the
// page API the window or browser mode carries.

#include <functional>
#include <memory>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/api/page_api.hpp"
#include "app/invoke.hpp"
#include "app/trace.hpp"

namespace pv::host {
class Dispatcher;
}

namespace pv::app {

class App {
 public:
  explicit App(host::Dispatcher& dispatcher);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  api::PageApi& pageApi() { return pageApi_; }
  Invoker& invoker() { return invoker_; }
  Tracer& tracer() { return tracer_; }
  asio::io_context& loop() { return loop_; }

  // Runs on the app loop once the page says it has rendered.
  void onPageReady(std::function<void()> f) { pageReady_ = std::move(f); }

  void stop();

 private:
  void registerOperations();

  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
  Invoker invoker_;
  Tracer tracer_{invoker_};
  api::PageApi pageApi_;
  std::function<void()> pageReady_;
  std::thread thread_;
};

}  // namespace pv::app
