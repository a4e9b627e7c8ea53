/*
 * Reads, tests, saves and applies the user's RPC endpoints and keys. Stored JSON in any of its
 * known shapes is first normalised to one form; applying that gives each network its custom list,
 * or the defaults with one optional key. Saving trims the rows, checks the URLs, tests the
 * endpoints, and only then writes the state and updates the table, so a rejected save changes
 * neither.
 */
#include "app/chain/endpoint_settings.hpp"

#include <nlohmann/json.hpp>

#include "app/core/persisted_state.hpp"
#include "base/error.hpp"

namespace pv::app {
namespace {

std::optional<std::string> textMember(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  // A member of another type counts as absent, so get() below cannot throw on it.
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  // For blank text, substr would otherwise start at npos and throw.
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

std::string customLabel(std::size_t position) {
  return "Custom " + std::to_string(position);
}

}  // namespace

// Entries of an unknown shape are skipped, and within a known shape only the unusable rows are
// dropped. An object that holds both an endpoints array and urls is read by its endpoints.
EndpointSettings normaliseEndpointSettings(const nlohmann::json& stored) {
  EndpointSettings out;
  if (!stored.is_object()) return out;
  for (const auto& [key, value] : stored.items()) {
    NetworkEndpointSettings entry;
    if (value.is_array()) {
      // The oldest form: a list of URLs.
      for (const auto& url : value)
        if (url.is_string()) entry.endpoints.push_back({url.get<std::string>(), std::nullopt});
    } else if (value.is_object() && value.contains("endpoints") && value["endpoints"].is_array()) {
      for (const auto& e : value["endpoints"]) {
        if (!e.is_object()) continue;
        auto url = textMember(e, "url");
        if (url) entry.endpoints.push_back({*url, textMember(e, "apiKey")});
      }
      // Kept even beside a list, though applyEndpointSettings uses it only when the list is empty.
      entry.apiKey = textMember(value, "apiKey");
    } else if (value.is_object() && value.contains("urls") && value["urls"].is_array()) {
      // One key for every URL; with no URLs it was the defaults' key.
      const auto apiKey = textMember(value, "apiKey");
      for (const auto& url : value["urls"])
        if (url.is_string()) entry.endpoints.push_back({url.get<std::string>(), apiKey});
      if (entry.endpoints.empty()) entry.apiKey = apiKey;
    } else {
      continue;
    }
    out[key] = std::move(entry);
  }
  return out;
}

// Sets the endpoints of every network, not just those with settings, so applying again after an
// entry was removed brings its defaults back.
void applyEndpointSettings(domain::NetworkTable& table, const EndpointSettings& settings) {
  for (auto& network : table.all()) {
    const auto it = settings.find(network.key());
    if (it != settings.end() && !it->second.endpoints.empty()) {
      std::vector<domain::Endpoint> list;
      for (std::size_t i = 0; i < it->second.endpoints.size(); ++i)
        list.push_back(
            {it->second.endpoints[i].url, customLabel(i + 1), it->second.endpoints[i].apiKey});
      network.endpoints = std::move(list);
      continue;
    }
    auto defaults = table.defaultEndpoints(network.chain, network.networkId);
    const auto key = it != settings.end() ? it->second.apiKey : std::nullopt;
    // One key serves all the defaults, and it is assigned even when absent, so no default keeps a
    // key that the settings do not have.
    for (auto& e : defaults) e.apiKey = key;
    network.endpoints = std::move(defaults);
  }
}

void applyStoredEndpointSettings(domain::NetworkTable& table, const PersistedState& state) {
  applyEndpointSettings(table, normaliseEndpointSettings(state.object(keys::kRpc)));
}

// Makes the same choice between custom list and defaults as applyEndpointSettings, so the two must
// change together.
std::size_t endpointSourceCount(const domain::NetworkTable& table, const EndpointSettings& settings,
                                const domain::Network& network) {
  const auto it = settings.find(network.key());
  if (it != settings.end() && !it->second.endpoints.empty()) return it->second.endpoints.size();
  return table.defaultEndpoints(network.chain, network.networkId).size();
}

// Works on rows as typed, before any save. The defaults and their key come into play only when no
// row has a URL; a single filled row makes defaultsKey irrelevant.
std::vector<domain::Endpoint> endpointsToTest(const domain::NetworkTable& table,
                                              const domain::Network& network,
                                              const std::vector<EndpointRow>& rows,
                                              const std::string& defaultsKey) {
  std::vector<domain::Endpoint> out;
  for (const auto& row : rows) {
    const auto url = trim(row.url);
    if (url.empty()) continue;
    const auto key = trim(row.apiKey);
    out.push_back(
        {url, customLabel(out.size() + 1), key.empty() ? std::nullopt : std::optional(key)});
  }
  if (!out.empty()) return out;
  out = table.defaultEndpoints(network.chain, network.networkId);
  const auto key = trim(defaultsKey);
  for (auto& e : out) e.apiKey = key.empty() ? std::nullopt : std::optional(key);
  return out;
}

// The text and rows are taken by value because the coroutine suspends during the endpoint tests;
// state and table are references and must outlive it.
asio::awaitable<EndpointSaveOutcome> saveEndpointSettings(PersistedState& state,
                                                          domain::NetworkTable& table, RpcPost post,
                                                          std::string chain, std::string networkId,
                                                          std::vector<EndpointRow> rows,
                                                          std::string defaultsKey) {
  const domain::Network& network = table.require(chain, networkId);
  std::vector<domain::Endpoint> kept;
  for (const auto& row : rows) {
    const auto url = trim(row.url);
    if (url.empty()) continue;
    const auto key = trim(row.apiKey);
    kept.push_back(
        {url, customLabel(kept.size() + 1), key.empty() ? std::nullopt : std::optional(key)});
  }
  const auto defaultsApiKey = trim(defaultsKey);

  EndpointSaveOutcome outcome;
  for (const auto& e : kept) {
    if (e.url.size() > 8 && e.url.starts_with("https://")) continue;
    outcome.status = EndpointSaveOutcome::Status::Invalid;
    outcome.textKey = "rpcInvalid";
    outcome.text = "Endpoints must be https:// URLs";
    co_return outcome;
  }

  if (!kept.empty()) {
    try {
      outcome.results = co_await testEndpoints(post, network.chain, network.networkId,
                                               network.chainIdentity, kept);
    } catch (const std::exception&) {
      // With no results the loop below finds nothing to object to, and the save goes ahead.
      outcome.results.clear();  // a test that fails as a whole proves nothing either way
    }
    for (const auto& r : outcome.results) {
      // Only a failed test that still reported an identity blocks the save. A failure without one
      // lets it go on, and the caller can see it in the results.
      if (r.ok || !r.identity) continue;
      outcome.status = EndpointSaveOutcome::Status::WrongChain;
      outcome.textKey = "rpcWrongChain";
      outcome.text = "An endpoint serves a different chain. Not saved.";
      co_return outcome;
    }
  }

  // Re-read: other networks' entries stay exactly as stored.
  nlohmann::json stored = state.object(keys::kRpc);
  const std::string key = network.key();
  // No rows and no key mean a return to the defaults, so the entry is removed rather than stored
  // empty.
  if (kept.empty() && defaultsApiKey.empty()) {
    stored.erase(key);
  } else {
    // Written in the endpoints form, so saving also converts an entry held in an older shape.
    // Labels are not stored, as they follow from the position.
    nlohmann::json entry = {{"endpoints", nlohmann::json::array()}};
    for (const auto& e : kept) {
      nlohmann::json row = {{"url", e.url}};
      if (e.apiKey) row["apiKey"] = *e.apiKey;
      entry["endpoints"].push_back(std::move(row));
    }
    // A defaults key given together with custom endpoints is not stored.
    if (kept.empty()) entry["apiKey"] = defaultsApiKey;
    stored[key] = std::move(entry);
  }
  // There is no co_await between reading stored and this write, so no other work on the loop can
  // change the settings in between and be overwritten. Keep it that way.
  state.writeJson(keys::kRpc, stored);
  // Goes through the same normalising as a stored document, so the table matches what applying the
  // saved settings later would give.
  applyEndpointSettings(table, normaliseEndpointSettings(stored));
  outcome.status = EndpointSaveOutcome::Status::Saved;
  outcome.textKey = "saved";
  outcome.text = network.name + " \xE2\x80\x94 Saved";
  co_return outcome;
}

}  // namespace pv::app
