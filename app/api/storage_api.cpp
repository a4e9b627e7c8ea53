#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/core/persisted_state.hpp"
#include "app/domain/token_json.hpp"

#include <nlohmann/json.hpp>

namespace pv::api {

using nlohmann::json;

json storageView(const app::PersistedState& state) {
  return {{"unreadable", state.unreadable() ? json(*state.unreadable()) : json(nullptr)}};
}

json customTokensView(const app::PersistedState& state) {
  json out = json::array();
  for (const auto& entry : state.list(app::keys::kTokens)) {
    try {
      out.push_back(json::parse(domain::tokenToJson(domain::tokenFromJson(nlohmann::ordered_json::parse(entry.dump()))).dump()));
    } catch (const std::exception&) {
      // an unreadable entry is left out, as the network registry leaves it out
    }
  }
  return out;
}

void registerStorageOperations(PageApi& api, app::PersistedState& state) {
  api.add("tokens.custom", {}, [&state](json) -> asio::awaitable<json> { co_return customTokensView(state); });

  api.add("storage.state", {}, [&state](json) -> asio::awaitable<json> { co_return storageView(state); });

  // The address book as stored; an entry missing a member is left out rather than shown wrong.
  api.add("addressBook.list", {}, [&state](json) -> asio::awaitable<json> {
    json out = json::array();
    for (const auto& entry : state.list(app::keys::kAddressBook)) {
      if (!entry.is_object()) continue;
      const auto text = [&](const char* key) {
        return entry.contains(key) && entry[key].is_string();
      };
      if (!text("chain") || !text("address") || !text("label")) continue;
      out.push_back({{"chain", entry["chain"]}, {"address", entry["address"]}, {"label", entry["label"]}});
    }
    co_return out;
  });
}

}  // namespace pv::api
