#include "host/host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "base/own_thread.hpp"
#include "host/ledger_commands.hpp"
#include "host/log/trace_log.hpp"
#include "host/open_url.hpp"
#include "host/rpc_proxy.hpp"
#include "host/store/encrypted_storage.hpp"
#include "host/updater/update_install.hpp"

namespace pv::host {

Host::Host(std::unique_ptr<CredentialStore> credentials,
           std::unique_ptr<OwnerAuthenticator> authenticator, LedgerBackends ledger,
           UpdaterConfig updater)
    : credentials_(std::move(credentials)), authenticator_(std::move(authenticator)) {
  registerHostStates(state_);
  dispatcher_ = std::make_unique<Dispatcher>(state_, *runtime_);
  auto& d = *dispatcher_;
  d.implement("app_version", [](const nlohmann::json&) { return nlohmann::json(PV_VERSION); });
  d.implement("app_trace", [](const nlohmann::json& a) {
    trace("ui: " + a.at("msg").get<std::string>());
    return nlohmann::json(nullptr);
  });
  d.implement("open_url", [](const nlohmann::json& a) {
    openUrl(a.at("url").get<std::string>());
    return nlohmann::json(nullptr);
  });
  // The key is fetched anew on every call: it never stays in memory between commands.
  d.implement("storage_load", [this](const nlohmann::json&) {
    return nlohmann::json(EncryptedStorage(*credentials_, applicationDataRoot()).load());
  });
  d.implement("storage_save", [this](const nlohmann::json& a) {
    EncryptedStorage(*credentials_, applicationDataRoot()).save(a.at("data").get<std::string>());
    return nlohmann::json(nullptr);
  });
  d.implementAsync("auth_verify", [this](nlohmann::json a) -> asio::awaitable<nlohmann::json> {
    // The system dialog holds its thread until the user answers, so it gets a thread of its
    // own; quitting abandons that thread rather than wait for someone to answer.
    auto dialog = [auth = authenticator_, reason = a.at("reason").get<std::string>()] {
      auth->verify(reason);
      return true;
    };
    co_await onOwnThread(std::move(dialog));
    state_.get<AppLock>().unlocked.store(true);
    co_return true;
  });
  d.implement("app_lock", [this](const nlohmann::json&) {
    state_.get<AppLock>().unlocked.store(false);
    return nlohmann::json(nullptr);
  });
  // The dispatcher has already refused these if locked.
  d.implementAsync("rpc_post", [](nlohmann::json a) { return rpcPostCommand(std::move(a)); });
  d.implementAsync("update_check", [this, updater](nlohmann::json) {
    return updateCheckCommand(state_.get<PendingUpdate>(), updater);
  });
  d.implementAsync("update_install", [this](nlohmann::json) {
    return updateInstallCommand(state_.get<PendingUpdate>());
  });
  installLedgerCommands(d, state_, std::move(ledger));
}

Host::~Host() { stop(); }

void Host::stop() {
  if (!runtime_) return;
  authenticator_->cancel();
  runtime_->stop();
  runtime_->join();
  runtime_.reset();
}

}  // namespace pv::host
