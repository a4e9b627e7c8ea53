/*
 * Follows a user's own RPC endpoints from stored JSON to the network table that clients are built
 * from. normaliseEndpointSettings turns the stored forms into one map keyed by chain and network
 * id, applyEndpointSettings writes that map over the table, and saveEndpointSettings checks and
 * tests the rows before it stores and applies them. The fixture reads and writes persisted state
 * in coroutines on the rig's loop. The closing test loads the same stored data through
 * NetworkServices and expects it in the table, the token list and the clients.
 */
#include "app/chain/endpoint_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/support/test_env.hpp"

namespace pv::app {
namespace {

using nlohmann::json;
using test::HttpRequest;
using test::HttpResponse;
using Status = EndpointSaveOutcome::Status;

TEST(EndpointSettings, OlderStoredFormsAreStillRead) {
  // Several stored forms side by side: a bare list of URLs, rows with their own keys, "urls" with
  // one key, and a key without rows. Broken rows (a number as the URL, a bare string) are dropped
  // one by one and their neighbours stay. An entry with no usable shape is dropped whole, as for
  // solana:devnet and evm:42161.
  const auto settings = normaliseEndpointSettings(json::parse(R"({
    "evm:1": ["https://a.example", "https://b.example"],
    "evm:56": {"endpoints": [{"url": "https://c.example", "apiKey": "k1"}, {"url": 5}, "x", {"url": "https://d.example"}], "apiKey": "kd"},
    "evm:137": {"urls": ["https://e.example"], "apiKey": "k2"},
    "tron:mainnet": {"urls": [], "apiKey": "k3"},
    "tron:nile": {"endpoints": [], "apiKey": "k4"},
    "solana:devnet": "https://nope.example",
    "evm:42161": {"other": true}
  })"));
  EndpointSettings expected;
  expected["evm:1"] = {{{"https://a.example", {}}, {"https://b.example", {}}}, {}};
  expected["evm:56"] = {{{"https://c.example", "k1"}, {"https://d.example", {}}}, "kd"};
  // In the "urls" form the key moves into the row, whereas the "endpoints" form keeps it beside
  // the rows, as with "kd" above. Without rows there is nowhere to move it, so tron:mainnet keeps
  // "k3" as its shared key.
  expected["evm:137"] = {{{"https://e.example", "k2"}}, {}};
  expected["tron:mainnet"] = {{}, "k3"};
  expected["tron:nile"] = {{}, "k4"};
  EXPECT_EQ(settings, expected);
  // A document that is not an object gives empty settings, not an exception.
  EXPECT_TRUE(normaliseEndpointSettings(json::array({1})).empty());
  EXPECT_TRUE(normaliseEndpointSettings(json("text")).empty());
}

TEST(EndpointSettings, ApplyRewritesTheTableInPlace) {
  domain::NetworkTable table;
  const domain::Network* eth = table.find("evm", "1");
  // A copy, because applying settings overwrites the list that eth points to. The pointer itself
  // has to stay valid through both calls, so the table may not rebuild its networks.
  const auto builtIn = eth->endpoints;
  applyEndpointSettings(table, normaliseEndpointSettings(json::parse(R"({
    "evm:1": {"endpoints": [{"url": "https://mine.example", "apiKey": "k"}, {"url": "https://two.example"}]},
    "tron:mainnet": {"endpoints": [], "apiKey": "tk"}
  })")));
  EXPECT_EQ(eth->endpoints,
            (std::vector<domain::Endpoint>{{"https://mine.example", "Custom 1", "k"},
                                           {"https://two.example", "Custom 2", {}}}));
  // A key without rows leaves the built-in endpoints in place and puts the key on each of them.
  for (const auto& e : table.find("tron", "mainnet")->endpoints) EXPECT_EQ(e.apiKey, "tk");
  EXPECT_EQ(table.defaultEndpoints("evm", "1"), builtIn);

  // Empty settings undo the earlier ones, keys included: an apply starts from the built-in
  // endpoints, not from the result of the last apply.
  applyEndpointSettings(table, {});
  EXPECT_EQ(eth->endpoints, builtIn);
  EXPECT_EQ(table.find("tron", "mainnet")->endpoints, table.defaultEndpoints("tron", "mainnet"));
}

TEST(EndpointSettings, SourceCountIsTheUserRowsElseTheDefaults) {
  domain::NetworkTable table;
  const auto settings =
      normaliseEndpointSettings(json::parse(R"({"evm:1": ["https://a.example"]})"));
  // The user's row replaces the built-in endpoints in the count instead of adding to them.
  EXPECT_EQ(endpointSourceCount(table, settings, *table.find("evm", "1")), 1u);
  EXPECT_EQ(endpointSourceCount(table, settings, *table.find("evm", "56")), 2u);
  EXPECT_EQ(endpointSourceCount(table, settings, *table.find("solana", "devnet")), 1u);
}

// Saving runs the endpoint test through the real rpc_post against local endpoints.
class EndpointSaveTest : public ::testing::Test {
 protected:
  EndpointSaveTest() {
    chainIdAnswer(0, "0x1");
    chainIdAnswer(1, "0x1");
    // An entry for another network, which shows that saving evm:1 leaves its neighbours as they
    // were.
    sync([&] {
      state_.writeJson(keys::kRpc, json::parse(R"({"evm:56": ["https://kept.example"]})"));
    });
  }
  void chainIdAnswer(std::size_t server, std::string id) {
    servers_.server(server).setHandler(
        [id](const HttpRequest& r) { return test::rpcResult(r, id); });
  }
  template <class F>
  void sync(F f) {
    // Runs f on the rig's loop and blocks until it is done, so f may capture the caller's locals
    // by reference. The coroutine reads f through the lambda object, which has to outlive it; as a
    // temporary of this expression it lasts until run returns.
    core_.run([&]() -> asio::awaitable<void> {
      f();
      co_return;
    }());
  }
  EndpointSaveOutcome save(std::vector<EndpointRow> rows, std::string key = {}) {
    return core_.run(saveEndpointSettings(state_, table_, rpcPostVia(core_.invoker),
                                          std::string("evm"), std::string("1"), std::move(rows),
                                          std::move(key)));
  }
  json stored() {
    json out;
    sync([&] { out = state_.object(keys::kRpc); });
    return out;
  }

  // Each member may use those above it: local_ needs the directory, and state_ needs the rig and
  // local_. Destruction goes the other way round.
  test::ChainRig core_;
  test::RpcServers servers_{2};
  test::TempDir dir_;
  LocalStore local_{dir_.path() / "local.json"};
  PersistedState state_{core_.loop.context(), core_.invoker, local_};
  domain::NetworkTable table_;
};

TEST_F(EndpointSaveTest, NonHttpsRowsAreRefusedAndNothingIsSaved) {
  const auto before = stored();
  for (const char* url :
       {"http://a.rpc.test/", "https://", "HTTPS://a.rpc.test/", "wss://a.rpc.test"}) {
    SCOPED_TRACE(url);
    // The first row is fine, so one bad row is enough to refuse the whole save. Among the bad ones
    // are an https URL without a host and one with its scheme in capitals.
    auto outcome = save({{servers_.url(0), ""}, {url, ""}});
    EXPECT_EQ(outcome.status, Status::Invalid);
    EXPECT_EQ(outcome.textKey, "rpcInvalid");
    EXPECT_EQ(outcome.text, "Endpoints must be https:// URLs");
  }
  EXPECT_EQ(stored(), before);
  // Not even the good row was contacted: the form of all rows is checked before any endpoint is
  // tested.
  EXPECT_EQ(servers_.server(0).connections(), 0);
}

TEST_F(EndpointSaveTest, AnEndpointOfAnotherChainIsRefused) {
  chainIdAnswer(1, "0x38");  // BNB Chain answering for Ethereum
  auto outcome = save({{servers_.url(0), ""}, {servers_.url(1), ""}});
  EXPECT_EQ(outcome.status, Status::WrongChain);
  EXPECT_EQ(outcome.text, "An endpoint serves a different chain. Not saved.");
  ASSERT_EQ(outcome.results.size(), 2u);
  EXPECT_TRUE(outcome.results[0].ok);
  EXPECT_FALSE(outcome.results[1].ok);
  EXPECT_EQ(outcome.results[1].identity, "56");
  EXPECT_EQ(outcome.results[1].error, "Serves a different chain (chain 56)");
  // A refusal leaves both places alone, the stored settings and the table in use.
  EXPECT_FALSE(stored().contains("evm:1"));
  EXPECT_EQ(table_.find("evm", "1")->endpoints, table_.defaultEndpoints("evm", "1"));
}

TEST_F(EndpointSaveTest, SavedRowsAreStoredAndUsedAtOnce) {
  servers_.server(1).setHandler([](const HttpRequest&) { return HttpResponse{503, {}, "", {}}; });
  // Trimmed, blank rows dropped, an empty key is none; a failing endpoint does not refuse.
  auto outcome =
      save({{"  " + servers_.url(0) + " ", " k1 "}, {"   ", "x"}, {servers_.url(1), "  "}});
  EXPECT_EQ(outcome.status, Status::Saved);
  EXPECT_EQ(outcome.textKey, "saved");
  EXPECT_EQ(outcome.text, "Ethereum \xE2\x80\x94 Saved");
  EXPECT_EQ(outcome.results.at(1).error, "HTTP 503");
  EXPECT_EQ(servers_.server(0).requests().at(0).header("Authorization"), "Bearer k1");
  // A row without a key is stored without the field, and the other network's entry keeps its older
  // list form instead of being rewritten.
  EXPECT_EQ(stored(),
            json::parse(R"({"evm:56": ["https://kept.example"], "evm:1": {"endpoints": [
      {"url": ")" + servers_.url(0) +
                        R"(", "apiKey": "k1"}, {"url": ")" + servers_.url(1) + R"("}]}})"));
  // Labels are numbered after blank rows are dropped, so the third row entered becomes "Custom 2".
  EXPECT_EQ(table_.find("evm", "1")->endpoints,
            (std::vector<domain::Endpoint>{{servers_.url(0), "Custom 1", "k1"},
                                           {servers_.url(1), "Custom 2", {}}}));

  // Only a key for the defaults.
  save({}, "dk");
  // An empty list is stored here because the key has to live somewhere. With neither rows nor key
  // there is no entry at all, as the next step shows.
  EXPECT_EQ(stored()["evm:1"], json::parse(R"({"endpoints": [], "apiKey": "dk"})"));
  for (const auto& e : table_.find("evm", "1")->endpoints) EXPECT_EQ(e.apiKey, "dk");

  // Clearing everything removes the entry, and the defaults are back at once.
  save({{" ", ""}}, " ");
  EXPECT_FALSE(stored().contains("evm:1"));
  EXPECT_TRUE(stored().contains("evm:56"));
  EXPECT_EQ(table_.find("evm", "1")->endpoints, table_.defaultEndpoints("evm", "1"));
}

}  // namespace
}  // namespace pv::app

#include "app/chain/network_services.hpp"

namespace pv::app {
namespace {

TEST_F(EndpointSaveTest, StoredSettingsAndTokensComeInWithTheDocument) {
  NetworkServices services(core_.invoker, state_);
  sync([&] {
    state_.write(
        keys::kTokens,
        R"([{"chain":"evm","networkId":"1","address":"0xAbC0000000000000000000000000000000000001","name":"A","symbol":"A","decimals":6,"custom":true}])");
    // Brings the stored text into the table and the token list, so the write has to come first.
    // The evm:56 entry is the one the fixture stored.
    services.onDocumentLoaded();
  });
  EXPECT_EQ(services.networks().find("evm", "56")->endpoints,
            (std::vector<domain::Endpoint>{{"https://kept.example", "Custom 1", {}}}));
  EXPECT_EQ(services.customTokens().list().size(), 1u);
  // Clients are looked up with the services' own table, so the label shows that the stored
  // endpoint gets as far as the client list.
  EXPECT_EQ(services.clients().evm(*services.networks().find("evm", "56")).at(0).label, "Custom 1");
}

}  // namespace
}  // namespace pv::app
