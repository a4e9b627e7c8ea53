#pragma once
// The user's endpoint settings, stored under pellamvault.rpc.v1 by network key: their own
// endpoints in order (replacing the defaults), or only a key to send to the defaults.

#include <asio/awaitable.hpp>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/chain/endpoint_test.hpp"
#include "app/domain/networks.hpp"

namespace pv::app {

class PersistedState;

struct UserEndpoint {
  std::string url;
  std::optional<std::string> apiKey;
  friend bool operator==(const UserEndpoint&, const UserEndpoint&) = default;
};

struct NetworkEndpointSettings {
  std::vector<UserEndpoint> endpoints;  // empty: the defaults are used
  std::optional<std::string> apiKey;    // the defaults' key
  friend bool operator==(const NetworkEndpointSettings&, const NetworkEndpointSettings&) = default;
};

using EndpointSettings = std::map<std::string, NetworkEndpointSettings>;

// Reads every stored form, older ones included; anything unreadable is left out.
EndpointSettings normaliseEndpointSettings(const nlohmann::json& stored);

// Rewrites every network's endpoints in place: the user's as "Custom <n>", else the built-in
// list, each default carrying the entry's key.
void applyEndpointSettings(domain::NetworkTable& table, const EndpointSettings& settings);
// The stored settings, applied (after the document loads and after every save).
void applyStoredEndpointSettings(domain::NetworkTable& table, const PersistedState& state);

// The number of sources shown next to a network: the user's rows, else the defaults.
std::size_t endpointSourceCount(const domain::NetworkTable& table, const EndpointSettings& settings,
                                const domain::Network& network);

// A row of the settings form, as typed.
struct EndpointRow {
  std::string url;
  std::string apiKey;
};

// What the "Test" action tests: the edited rows ("Custom <n>"), or the defaults with the key.
std::vector<domain::Endpoint> endpointsToTest(const domain::NetworkTable& table,
                                              const domain::Network& network,
                                              const std::vector<EndpointRow>& rows,
                                              const std::string& defaultsKey);

struct EndpointSaveOutcome {
  enum class Status { Saved, Invalid, WrongChain };
  Status status = Status::Saved;
  // rpcInvalid / rpcWrongChain / saved, with the English text ("<network> — Saved" for saved).
  std::string textKey;
  std::string text;
  std::vector<EndpointTestResult> results;  // the test of the rows, when one ran
};

// Validates, tests the rows against the network's chain, stores and applies.
asio::awaitable<EndpointSaveOutcome> saveEndpointSettings(PersistedState& state,
                                                          domain::NetworkTable& table, RpcPost post,
                                                          std::string chain, std::string networkId,
                                                          std::vector<EndpointRow> rows,
                                                          std::string defaultsKey);

}  // namespace pv::app
