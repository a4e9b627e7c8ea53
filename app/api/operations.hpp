#pragma once
// The page API's operations, one function per area; each area lives in its own file.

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
void registerAppOperations(PageApi& api, app::Invoker& invoker, app::Tracer& tracer);

// lock.state, lock.activity, lock.unlock
void registerLockOperations(PageApi& api, app::LockController& lock);

// storage.state
void registerStorageOperations(PageApi& api, app::PersistedState& state);

// settings.language, settings.setLanguage
void registerSettingsOperations(PageApi& api, app::LocalStore& local);

// Snapshots carried by the state.lock and state.storage events.
nlohmann::json lockView(const app::LockController& lock);
nlohmann::json storageView(const app::PersistedState& state);

}  // namespace pv::api
