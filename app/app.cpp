#include "app/app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "app/api/operations.hpp"
#include "app/chain/network_services.hpp"

namespace pv::app {

App::App(host::Dispatcher& dispatcher, Options options)
    : invoker_(dispatcher, loop_.get_executor()),
      pageApi_(loop_.get_executor()),
      local_(options.localStoreFile),
      persisted_(loop_, invoker_, local_),
      lock_(loop_, invoker_, busy_, [this] { return persisted_.autolockMinutes(); }, options.minute),
      network_(std::make_unique<NetworkServices>(invoker_, persisted_)) {
  registerOperations();
  lock_.onChange([this] { pageApi_.emit("state.lock", api::lockView(lock_)); });
  persisted_.onChange([this, last = std::make_shared<nlohmann::json>()] {
    auto view = api::storageView(persisted_);
    if (view != *last) pageApi_.emit("state.storage", *last = std::move(view));
  });
  // The document can only be read once the host is unlocked, and is read once per run.
  lock_.onFirstUnlock([this] { asio::co_spawn(loop_, loadDocument(), asio::detached); });
  asio::post(loop_, [this] { lock_.start(); });
  thread_ = std::thread([this] { loop_.run(); });
}

App::~App() { stop(); }

void App::stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  loop_.stop();
  thread_.join();
}

asio::awaitable<void> App::loadDocument() {
  co_await persisted_.load();
  // The user's endpoints and custom tokens live in the document.
  if (persisted_.loaded()) network_->onDocumentLoaded();
}

void App::registerOperations() {
  api::registerAppOperations(pageApi_, invoker_, tracer_, [this] {
    if (pageReady_) pageReady_();
  });
  api::registerShellOperations(pageApi_, lock_, persisted_, local_);
}

}  // namespace pv::app
