/*
 * Builds the app's services in dependency order, turns their changes into page events, and runs
 * them on one event loop thread. The constructor installs adapters, registers operations and
 * subscribes before that thread starts, so nothing queued on the loop runs against a half-built
 * object. The lock is started from the loop; the first unlock then loads the stored document and
 * starts the device supervisor. Shutdown stops the supervisor, flushes pending writes, and then
 * ends the loop and joins its thread.
 */
#include "app/app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <future>

#include "app/adapters/family_rules.hpp"
#include "app/api/operations.hpp"
#include "app/adapters/safe/safe_adapter.hpp"
#include "app/adapters/squads/squads_adapter.hpp"
#include "app/adapters/tron/tron_adapter.hpp"
#include "app/chain/network_services.hpp"
#include "app/device/current_device.hpp"
#include "app/device/device_session.hpp"
#include "app/device/device_supervisor.hpp"
#include "app/device/metadata_source.hpp"
#include "app/domain/chain_adapter.hpp"
#include "app/domain/vault_json.hpp"
#include "app/exchange/relay_client.hpp"
#include "app/exchange/relay_url.hpp"
#include "app/flows/vault_desk.hpp"

namespace pv::app {

// Members are initialised in the order the class declares them, whatever the order here, so a
// member that takes another must be declared after it: persisted_ after loop_, invoker_ and
// local_, and devices_ after cachedLedgerLists_.
App::App(boundary::CommandCaller& host, Options options)
    : invoker_(host, loop_.get_executor()),
      pageApi_(loop_.get_executor()),
      local_(options.localStoreFile),
      persisted_(loop_, invoker_, local_),
      lock_(loop_, invoker_, busy_, [this] { return persisted_.autolockMinutes(); }, options.minute),
      network_(std::make_unique<NetworkServices>(invoker_, persisted_)),
      ledgerLists_(std::make_unique<device::HttpsMetadataSource>(network_->https())),
      cachedLedgerLists_(std::make_unique<device::CachedMetadataSource>(*ledgerLists_)),
      devices_(std::make_unique<device::DeviceSession>(invoker_, tracer_, persisted_, busy_,
                                                       *cachedLedgerLists_)),
      supervisor_(std::make_unique<device::DeviceSupervisor>(*devices_)),
      adapters_(std::make_unique<domain::ChainAdapters>()),
      relay_(std::make_unique<exchange::RelayClient>(
          local_, network_->https(), tracer_, *adapters_,
          exchange::RelayClient::Options{
              .defaultUrl = options.builtInRelayUrl.value_or(exchange::builtInRelayUrl())})),
      sandbox_(options.sandbox) {
  // The desk reports through callbacks, which become page events here, so it needs no reference to
  // the page API. They capture this, so the desk must not outlive the app.
  desk_ = std::make_unique<VaultDesk>(
      loop_, persisted_, *adapters_, *relay_, *network_, tracer_,
      VaultDesk::Events{
          .sync = [this](const std::optional<std::string>& id, bool syncing) {
            // A missing id is sent as an explicit null, so the event has the same keys either way.
            pageApi_.emit("state.sync", {{"vaultId", id ? nlohmann::json(*id) : nlohmann::json(nullptr)},
                                          {"syncing", syncing}});
          },
          .refreshingSigners = [this](const std::optional<std::string>& id) {
            pageApi_.emit("state.refreshingSigners",
                          {{"vaultId", id ? nlohmann::json(*id) : nlohmann::json(nullptr)}});
          },
          .failure = [this](std::string key, std::string param) {
            pageApi_.emit("notice", {{"kind", "error"}, {"key", key}, {"params", {{"e", param}}}, {"prefix", ""},
                                     {"text", "Could not refresh the vault's signers from chain: " + param}});
          }});
  // The options were passed by value, so their endpoint lists can be moved out.
  for (auto& [key, endpoints] : options.builtInEndpoints)
    network_->networks().replaceBuiltIn(key, std::move(endpoints));
  adapters::installFamilyRules();
  adapters_->install(std::make_shared<adapters::safe::SafeAdapter>(network_->networks(),
                                                                    network_->clients()));
  adapters::tron::TronAdapterOptions tron;
  tron.trace = [this](std::string line) { tracer_(std::move(line)); };
  adapters_->install(std::make_shared<adapters::tron::TronAdapter>(
      network_->networks(), network_->clients(), std::move(tron)));
  adapters_->install(std::make_shared<adapters::squads::SquadsAdapter>(network_->networks(),
                                                                       network_->clients()));
  registerOperations();
  // The subscriptions are declared after the services they watch, so they are destroyed before
  // them.
  subscriptions_.push_back(lock_.onChange([this] { pageApi_.emit("state.lock", api::lockView(lock_)); }));
  // The last view sent sits behind a shared_ptr, because a value captured by this lambda would be
  // const, and copies of the lambda must share one record. Changes that leave the view equal send
  // nothing.
  subscriptions_.push_back(persisted_.onChange([this, last = std::make_shared<nlohmann::json>()] {
    auto view = api::storageView(persisted_);
    if (view != *last) pageApi_.emit("state.storage", *last = std::move(view));
  }));
  subscriptions_.push_back(devices_->current().subscribe(
      [this](const device::CurrentDeviceStore::Snapshot& now) { pageApi_.emit("state.device", api::deviceView(now)); }));
  subscriptions_.push_back(
      devices_->onNotice([this](const device::Notice& notice) { pageApi_.emit("notice", api::noticeView(notice)); }));
  // The whole vault list, every vault's proposals and the custom tokens, whenever their stored
  // text changes (and once the document is read, or found unreadable).
  struct Seen {
    // An unset optional differs from any text, even the "[]" default, so the first settled call
    // sends every list, empty ones included.
    std::optional<std::string> vaults, proposals, tokens;
  };
  subscriptions_.push_back(persisted_.onChange([this, seen = std::make_shared<Seen>()] {
    // Nothing is recorded in seen before this point, so the first settled call still compares
    // against unset values.
    if (!persisted_.settled()) return;
    // Tokens are handled first because the early return further down looks only at vaults and
    // proposals.
    auto tokens = persisted_.read(keys::kTokens).value_or("[]");
    if (seen->tokens != tokens) {
      seen->tokens = std::move(tokens);
      pageApi_.emit("state.tokens", api::customTokensView(persisted_));
    }
    auto vaults = persisted_.read(keys::kVaults).value_or("[]");
    auto proposals = persisted_.read(keys::kProposals).value_or("[]");
    const bool vaultsChanged = seen->vaults != vaults;
    if (!vaultsChanged && seen->proposals == proposals) return;
    // Recorded before the lists are parsed: if that throws, the same text is not tried again on
    // the next change, and the failure is traced once rather than at each write.
    seen->vaults = std::move(vaults);
    seen->proposals = std::move(proposals);
    try {
      const auto list = desk_->vaults();
      // The proposals view is built from the vault list too, so a change to the vaults alone sends
      // both events, while a change to the proposals alone sends one.
      if (vaultsChanged) pageApi_.emit("state.vaults", api::vaultsView(list));
      pageApi_.emit("state.proposals", api::proposalsView(list, desk_->proposals(), network_->networks()));
    } catch (const std::exception& e) {
      tracer_(std::string("stored lists unreadable: ") + e.what());
    }
  }));
  // The document can only be read once the host is unlocked, and is read once per run.
  subscriptions_.push_back(
      lock_.onFirstUnlock([this] {
        // This only launches the load, so the supervisor starts without waiting for the document.
        asio::co_spawn(loop_, loadDocument(), asio::detached);
        // The link watchdog: a lost device is noticed, a Bluetooth one brought back.
        supervisor_->start();
      }));
  // Posted rather than called, so the lock starts on the loop thread that owns its state, with the
  // subscriptions above already in place.
  asio::post(loop_, [this] { lock_.start(); });
  // The work guard keeps run() from returning while the queue is empty, so the thread lives until
  // stop().
  thread_ = std::thread([this] { loop_.run(); });
}

// The loop thread must be joined before the members go, since its handlers use them.
App::~App() { stop(); }

// Blocks until the loop thread has ended. Call it from another thread: on the loop thread the wait
// would hold up the very flush it waits for, and a thread cannot join itself. A later call finds
// nothing to join and returns at once, so the destructor may follow an explicit stop.
void App::stop() {
  if (!thread_.joinable()) return;
  // A change made just before quitting still waits for its debounced save: write it first, for
  // a while at most, since the host may no longer answer.
  auto flushed = std::make_shared<std::promise<void>>();
  // The completion handler holds its own share of the promise, so the promise stays valid even
  // when the wait below gives up first.
  auto done = flushed->get_future();
  asio::co_spawn(
      loop_,
      [this]() -> asio::awaitable<void> {
        supervisor_->stop();
        co_await persisted_.flush();
      },
      [flushed](std::exception_ptr) { flushed->set_value(); });
  // Shutdown goes on whether the flush finished or the time ran out. A flush that throws also ends
  // the wait, as the handler sets the promise whatever exception it receives.
  done.wait_for(std::chrono::seconds(5));
  // Dropping the guard alone would let run() wait for outstanding work, perhaps a host call that
  // gets no answer. Stopping the loop makes run() return without it, so the join can finish.
  work_.reset();
  loop_.stop();
  thread_.join();
}

// The network services are told only after a successful load; otherwise there are no stored
// endpoints or tokens to apply.
asio::awaitable<void> App::loadDocument() {
  co_await persisted_.load();
  // The user's endpoints and custom tokens live in the document.
  if (persisted_.loaded()) network_->onDocumentLoaded();
}

// The operations receive references to the app's services, desk included, so the constructor calls
// this only once all of them exist.
void App::registerOperations() {
  api::registerAppOperations(pageApi_, invoker_, tracer_, sandbox_);
  api::registerLockOperations(pageApi_, lock_);
  api::registerStorageOperations(pageApi_, persisted_);
  api::registerSettingsOperations(pageApi_, local_);
  api::registerVaultOperations(pageApi_, *desk_, *adapters_, *network_, tracer_);
  api::registerProposalOperations(pageApi_, *desk_, *network_);
  api::registerDeviceOperations(pageApi_, invoker_, persisted_, *devices_, *supervisor_);
}

}  // namespace pv::app
