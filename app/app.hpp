#pragma once
// The app core: one event loop thread that owns all app state, its entry to the host, and the
// page API the window or browser mode carries.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/api/page_api.hpp"
#include "app/domain/networks.hpp"
#include "app/flows/lock_controller.hpp"
#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "app/core/invoke.hpp"
#include "app/core/trace.hpp"

namespace pv::boundary {
class CommandCaller;
}

namespace pv::device {
class DeviceSession;
class DeviceSupervisor;
class MetadataSource;
}  // namespace pv::device
namespace pv::domain {
class ChainAdapters;
}
namespace pv::exchange {
class RelayClient;
}

namespace pv::app {

class NetworkServices;
class VaultDesk;

class App {
 public:
  struct Options {
    std::filesystem::path localStoreFile = LocalStore::defaultPath();
    std::chrono::milliseconds minute = std::chrono::minutes(1);  // tests shorten the idle clock
    // The sandbox profile: local nodes as some networks' built-in endpoints ("evm:11155111" →
    // endpoints) and a local relay as the built-in one. Empty in a normal run.
    bool sandbox = false;
    std::map<std::string, std::vector<domain::Endpoint>> builtInEndpoints = {};
    std::optional<std::string> builtInRelayUrl = {};
  };
  App(boundary::CommandCaller& host, Options options);
  explicit App(boundary::CommandCaller& host) : App(host, Options{}) {}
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
  device::DeviceSession& devices() { return *devices_; }
  domain::ChainAdapters& adapters() { return *adapters_; }
  exchange::RelayClient& relay() { return *relay_; }
  VaultDesk& desk() { return *desk_; }
  asio::io_context& loop() { return loop_; }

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
  // Ledger's descriptor lists, downloaded once per run and again after an hour.
  std::unique_ptr<device::MetadataSource> ledgerLists_, cachedLedgerLists_;
  std::unique_ptr<device::DeviceSession> devices_;
  std::unique_ptr<device::DeviceSupervisor> supervisor_;
  std::unique_ptr<domain::ChainAdapters> adapters_;
  std::unique_ptr<exchange::RelayClient> relay_;
  std::unique_ptr<VaultDesk> desk_;
  bool sandbox_ = false;
  std::vector<boundary::Subscription> subscriptions_;
  std::thread thread_;
};

}  // namespace pv::app
