#pragma once
// Operation tables of the page API, one function per area.

#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace pv::app {
class Invoker;
class Tracer;
class LockController;
class PersistedState;
class LocalStore;
}  // namespace pv::app

namespace pv::api {
class PageApi;

// app.version, app.trace, app.openUrl, app.ready
void registerAppOperations(PageApi& api, app::Invoker& invoker, app::Tracer& tracer,
                           std::function<void()> pageReady);

// lock.state, lock.activity, lock.unlock, storage.state, settings.language, settings.setLanguage
void registerShellOperations(PageApi& api, app::LockController& lock, app::PersistedState& state,
                             app::LocalStore& local);

// Snapshots carried by the state.lock and state.storage events.
nlohmann::json lockView(const app::LockController& lock);
nlohmann::json storageView(const app::PersistedState& state);

}  // namespace pv::api
