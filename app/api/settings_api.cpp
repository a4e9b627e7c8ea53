/*
 * Reads and stores the page's language choice in the local store, accepting the same short list of
 * codes both ways.
 */
#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "base/error.hpp"

namespace pv::api {
namespace {

using nlohmann::json;

bool knownLanguage(const std::string& lang) { return lang == "en" || lang == "zh" || lang == "zhHant"; }

}  // namespace

void registerSettingsOperations(PageApi& api, app::LocalStore& local) {
  api.add("settings.language", {}, [&local](json) -> asio::awaitable<json> {
    const auto stored = local.get(app::keys::kLang);
    // A stored code outside the list reads as null, just like no choice at all.
    co_return json{{"stored", stored && knownLanguage(*stored) ? json(*stored) : json(nullptr)}};
  });
  api.add("settings.setLanguage", {{"lang", ArgType::Text}}, [&local](json a) -> asio::awaitable<json> {
    const auto lang = a["lang"].get<std::string>();
    // Checked before the write, so a refused code leaves the stored choice as it was.
    if (!knownLanguage(lang)) throw Error("unknown language: " + lang.substr(0, 40));
    local.set(app::keys::kLang, lang);
    co_return nullptr;
  });
}

}  // namespace pv::api
