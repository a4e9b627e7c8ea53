#pragma once
// The host: its state objects, its runtime, and the command dispatcher, built in start-up order.

#include <memory>

#include "host/commands.hpp"
#include "host/host_state.hpp"
#include "host/store/credential_store.hpp"

namespace pv::host {

class Host {
 public:
  explicit Host(std::unique_ptr<CredentialStore> credentials = makeSecretServiceStore());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Dispatcher& dispatcher() { return *dispatcher_; }
  HostState& state() { return state_; }

 private:
  HostState state_;
  std::unique_ptr<CredentialStore> credentials_;
  asio::thread_pool runtime_{2};
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace pv::host
