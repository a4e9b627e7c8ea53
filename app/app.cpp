#include "app/app.hpp"

#include "app/api/operations.hpp"

namespace pv::app {

App::App(host::Dispatcher& dispatcher)
    : invoker_(dispatcher, loop_.get_executor()), pageApi_(loop_.get_executor()) {
  registerOperations();
  thread_ = std::thread([this] { loop_.run(); });
}

App::~App() { stop(); }

void App::stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  loop_.stop();
  thread_.join();
}

void App::registerOperations() {
  api::registerAppOperations(pageApi_, invoker_, tracer_, [this] {
    if (pageReady_) pageReady_();
  });
}

}  // namespace pv::app
