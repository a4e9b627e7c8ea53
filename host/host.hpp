#pragma once
// The host: its state objects, its runtime, and the command dispatcher, built in start-up order.

#include <memory>

#include "host/commands.hpp"
#include "host/host_state.hpp"
#include "host/ledger/ledger_backends.hpp"
#include "host/owner_auth.hpp"
#include "host/store/credential_store.hpp"
#include "host/updater/update_check.hpp"

namespace pv::host {

class Host {
 public:
  explicit Host(std::unique_ptr<CredentialStore> credentials = makeSecretServiceStore(),
                std::unique_ptr<OwnerAuthenticator> authenticator = makeSystemAuthenticator(),
                LedgerBackends ledger = {}, UpdaterConfig updater = builtInUpdaterConfig());
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Dispatcher& dispatcher() { return *dispatcher_; }
  HostState& state() { return state_; }

  // Ends the runtime once the core has stopped calling: commands still in flight are dropped
  // here, and their answers go to the core's loop, which must outlive this call. An unlock
  // dialog still open is cancelled, and not waited for.
  void stop();

 private:
  HostState state_;
  std::unique_ptr<CredentialStore> credentials_;
  // Shared with the thread of a dialog in progress, which may outlive the host.
  std::shared_ptr<OwnerAuthenticator> authenticator_;
  std::unique_ptr<asio::thread_pool> runtime_ = std::make_unique<asio::thread_pool>(2);
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace pv::host
