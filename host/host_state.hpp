#pragma once
// The host's shared state objects, each registered exactly once at start-up.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "host/ledger/ledger_state.hpp"
#include "host/updater/update.hpp"

namespace pv::host {

// One atomic flag; only a successful owner authentication sets it.
struct AppLock {
  std::atomic<bool> unlocked{false};
  bool isLocked() const { return !unlocked.load(); }
};

// The update found by the last check and not yet installed.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<Update> update;
};

class HostState {
 public:
  template <class T>
  void manage(std::unique_ptr<T> state) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) programmingError("a host state object was registered twice");
    it->second = std::shared_ptr<void>(state.release(), [](void* p) { delete static_cast<T*>(p); });
  }

  template <class T>
  T& get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) programmingError("a host state object is missing");
    return *static_cast<T*>(it->second.get());
  }

 private:
  [[noreturn]] static void programmingError(const char* what) {
    std::fprintf(stderr, "PellamVault: %s\n", what);
    std::abort();
  }
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The start-up registrations, in their fixed order.
inline void registerHostStates(HostState& s) {
  s.manage(std::make_unique<PendingUpdate>());
  s.manage(std::make_unique<LedgerState>());
  s.manage(std::make_unique<BleState>());
  s.manage(std::make_unique<AppLock>());
}

}  // namespace pv::host
