/*
 * Lets the page read the lock state, report activity and ask to unlock, passing each call to one
 * lock controller.
 */
#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/flows/lock_controller.hpp"

namespace pv::api {

using nlohmann::json;

json lockView(const app::LockController& lock) {
  return {{"locked", lock.locked()}, {"lockedAtLaunch", lock.lockedAtLaunch()}};
}

// The handlers hold the controller by reference, so it must outlive them.
void registerLockOperations(PageApi& api, app::LockController& lock) {
  api.add("lock.state", {}, [&lock](json) -> asio::awaitable<json> { co_return lockView(lock); });
  api.add("lock.activity", {}, [&lock](json) -> asio::awaitable<json> {
    lock.activity();
    co_return nullptr;
  });
  api.add("lock.unlock", {{"reason", ArgType::Text}}, [&lock](json a) -> asio::awaitable<json> {
    const auto reason = a["reason"].get<std::string>();
    co_return co_await lock.unlock(reason);
  });
}

}  // namespace pv::api
