/*
 * Registers the operations for the app lock, the state of storage and the page language. Each
 * handler works on the lock controller or a store captured by reference, so these must outlive the
 * handlers.
 */
#include "app/api/operations.hpp"
#include "base/error.hpp"
#include "app/api/page_api.hpp"
#include "app/flows/lock_controller.hpp"
#include "app/state/local_store.hpp"
#include "app/state/persisted_state.hpp"

namespace pv::api {

using nlohmann::json;

json lockView(const app::LockController& lock) {
  return {{"locked", lock.locked()}, {"lockedAtLaunch", lock.lockedAtLaunch()}};
}

json storageView(const app::PersistedState& state) {
  // null means nothing was reported unreadable; otherwise the reported value is passed on.
  return {{"unreadable", state.unreadable() ? json(*state.unreadable()) : json(nullptr)}};
}

void registerShellOperations(PageApi& api, app::LockController& lock, app::PersistedState& state,
                             app::LocalStore& local) {
  api.add("lock.state", [&lock](json) -> asio::awaitable<json> { co_return lockView(lock); });
  api.add("lock.activity", [&lock](json) -> asio::awaitable<json> {
    lock.activity();
    co_return nullptr;
  });
  api.add("lock.unlock", [&lock](json a) -> asio::awaitable<json> {
    // A missing reason takes the default, while one that is not a string makes value() throw. The
    // local copy lives in the coroutine frame until unlock finishes.
    const auto reason = a.value("reason", std::string());
    co_return co_await lock.unlock(reason);
  });
  api.add("storage.state", [&state](json) -> asio::awaitable<json> { co_return storageView(state); });
  api.add("settings.language", [&local](json) -> asio::awaitable<json> {
    const auto stored = local.get(app::keys::kLang);
    const bool known = stored && (*stored == "en" || *stored == "zh" || *stored == "zhHant");
    co_return json{{"stored", known ? json(*stored) : json(nullptr)}};
  });
  api.add("settings.setLanguage", [&local](json a) -> asio::awaitable<json> {
    const auto lang = a.value("lang", std::string());
    // Refused before the store is touched, so the earlier choice survives a bad code.
    if (lang != "en" && lang != "zh" && lang != "zhHant") throw Error("unknown language: " + lang);
    local.set(app::keys::kLang, lang);
    co_return nullptr;
  });
}

}  // namespace pv::api
