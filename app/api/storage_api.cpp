#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/core/persisted_state.hpp"

namespace pv::api {

using nlohmann::json;

json storageView(const app::PersistedState& state) {
  return {{"unreadable", state.unreadable() ? json(*state.unreadable()) : json(nullptr)}};
}

void registerStorageOperations(PageApi& api, app::PersistedState& state) {
  api.add("storage.state", {}, [&state](json) -> asio::awaitable<json> { co_return storageView(state); });
}

}  // namespace pv::api
