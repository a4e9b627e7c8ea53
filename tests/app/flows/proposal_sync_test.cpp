// The sync pass of an open vault page and the shared queue's pull, over a local HTTPS relay,
// a scripted adapter and the shell's list.

#include "app/flows/proposal_sync.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/adapters/proposal_verification.hpp"
#include "app/core/https_client.hpp"
#include "app/core/local_store.hpp"
#include "app/domain/vault_json.hpp"
#include "app/exchange/relay_client.hpp"
#include "app/exchange/relay_mailbox.hpp"
#include "tests/app/domain/scripted_adapter.hpp"
#include "tests/app/exchange/memory_relay.hpp"
#include "tests/app/exchange/signed_documents.hpp"
#include "tests/support/core_rig.hpp"
#include "tests/support/family_rules.hpp"

namespace pv::app {
namespace {

using domain::Proposal;
using domain::ProposalState;
using namespace exchange::fixtures;

// Stands in for the shell's storage. The two functions from access() capture this, so a Shell must
// stay in place and outlive them. The saves counter tells a pass that wrote nothing from one that
// wrote back an identical list.
struct Shell {
  std::vector<Proposal> list;
  int saves = 0;
  domain::LocalProposals access() {
    return {[this] { return list; },
            [this](std::vector<Proposal> l) {
              list = std::move(l);
              ++saves;
            }};
  }
  // The pointer aims into list and dangles once a save replaces the list, so look proposals up
  // again after each pass.
  const Proposal* find(const std::string& id) const {
    for (const auto& p : list)
      if (p.id == id) return &p;
    return nullptr;
  }
};

// A lookup that recognises no token, so nothing in these tests depends on locally known tokens.
exchange::FindLocalToken noTokens() {
  return [](const domain::Token&) { return std::optional<domain::Token>(); };
}

class ProposalSyncTest : public ::testing::Test {
 protected:
  ProposalSyncTest() { std::filesystem::create_directories(dir_); }
  ~ProposalSyncTest() override {
    // Most members are declared after rig_ and are therefore destroyed before it. Stopping the
    // loop thread here, before any member goes, keeps a coroutine still running there from
    // touching a dead client, store or server.
    rig_.loop.stopThread();
    std::filesystem::remove_all(dir_);
  }

  bool pass(const domain::Vault& vault) {
    return rig_.run(syncVaultProposals(vault, shell_.access(), adapter_, client_, noTokens()));
  }
  std::vector<test::HttpRequest> posts() const {
    std::vector<test::HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  // Pushes are not awaited by the pass; give them a bounded while to arrive.
  std::vector<test::HttpRequest> postsOnceSent(std::size_t count) const {
    // Up to 200 waits of 25 ms, about 5 s in all. On timeout it returns whatever has arrived, so
    // the caller has to assert the count itself.
    for (int i = 0; i < 200 && posts().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return posts();
  }

  // The process id keeps test processes running side by side out of each other's directory.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("pv-sync-test-" + std::to_string(::getpid()));
  test::CoreRig rig_;
  LocalStore store_{dir_ / "preferences.json"};
  HttpsClient https_;
  domain::ChainAdapters adapters_;
  domain::test::ScriptedAdapter adapter_{"evm"};
  // Must be declared before server_, whose handler answers from it for as long as the server
  // lives.
  exchange::MemoryRelay relay_;
  test::HttpsTestServer server_{[this](const test::HttpRequest& r) { return relay_.answer(r); }};
  test::TestNetwork network_{{{"relay.rpc.test", server_.port()}}};
  // The initialiser reads server_.port(), so the server has to be declared above. The host name
  // matches the entry in network_.
  exchange::RelayClient client_{
      store_,
      https_,
      rig_.tracer,
      adapters_,
      {"https://relay.rpc.test:" + std::to_string(server_.port()), std::chrono::seconds(8), {}}};
  Shell shell_;
};

TEST_F(ProposalSyncTest, WithoutRelayOrOpenProposalsDoesNothing) {
  // With no relay there is nothing to pull, and an Executed proposal leaves nothing to sync. The
  // pass must then return false without a save, an adapter call or a request of either kind.
  client_.setRelayUrl("");
  Proposal done = safeTransfer({1, 2});
  done.state = ProposalState::Executed;
  shell_.list = {done};
  EXPECT_FALSE(pass(safeVault()));
  EXPECT_TRUE(adapter_.calls.empty());
  EXPECT_EQ(shell_.saves, 0);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProposalSyncTest, FoldsPulledCopiesSyncsAndPushesTheOpenOnes) {
  const auto vault = safeVault();
  const Proposal mine = safeTransfer({1});
  Proposal settled = safeTransfer({1}, sepoliaUsdc(), "4");
  settled.state = ProposalState::Executed;
  const Proposal theirs = safeTransfer({2}, sepoliaUsdc(), "6");
  shell_.list = {mine, settled};
  // One copy for each case: a second approval for mine, extra approvals for the settled proposal,
  // and a proposal unknown here. The list should grow from 2 to 3 entries, with only mine and
  // theirs left open.
  relay_.put(exchange::mailboxId(vault),
             {exchange::serializeProposalDocument(safeTransfer({2})),  // a cosigner's approval
              exchange::serializeProposalDocument(safeTransfer({1, 3}, sepoliaUsdc(), "4")),
              exchange::serializeProposalDocument(theirs)});
  // Executable is reached only with two approvals, so seeing that state on mine (1 local + 1
  // pulled) shows that folding happens before the adapter is asked.
  adapter_.onSyncProposal = [](domain::Vault, Proposal p) -> asio::awaitable<Proposal> {
    if (p.approvals.size() >= 2) p.state = ProposalState::Executable;
    co_return p;
  };

  EXPECT_TRUE(pass(vault));
  ASSERT_EQ(shell_.list.size(), 3u);
  const Proposal* merged = shell_.find(mine.id);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->approvals.size(), 2u);
  EXPECT_EQ(merged->state, ProposalState::Executable);
  EXPECT_EQ(*shell_.find(settled.id), settled);  // a settled proposal is not reopened
  ASSERT_TRUE(shell_.find(theirs.id));
  EXPECT_EQ(shell_.find(theirs.id)->approvals.size(), 1u);
  std::vector<std::string> synced = adapter_.calls;
  // Sorted because the test fixes which proposals are synced, not in which order. The settled one
  // must be missing.
  std::sort(synced.begin(), synced.end());
  EXPECT_EQ(synced,
            (std::vector<std::string>{"syncProposal " + mine.id, "syncProposal " + theirs.id}));

  // Only the proposal that was open here goes back, with both approvals.
  const auto sent = postsOnceSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, exchange::serializeProposalDocument(*merged));
}

TEST_F(ProposalSyncTest, ACopyThatDoesNotMergeChangesNothing) {
  const auto vault = tronVault();
  shell_.list = {tronTransfer({1})};
  // The same transaction with its hex in upper case: it verifies, but is not the same bytes.
  Proposal shouting = tronTransfer({2});
  auto ref = nlohmann::json::parse(shouting.backendRef);
  std::string hex = ref["tx"]["raw_data_hex"];
  // Only the letters a to f change; digits stay as they are. The cast to unsigned char is needed
  // because toupper is undefined for negative values.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ref["tx"]["raw_data_hex"] = hex;
  shouting.backendRef = ref.dump();
  relay_.put(exchange::mailboxId(vault), {exchange::serializeProposalDocument(shouting)});

  // The fixture's adapter is scripted for evm, so this test brings its own and calls
  // syncVaultProposals directly instead of going through pass().
  domain::test::ScriptedAdapter tron("tron");
  EXPECT_FALSE(rig_.run(syncVaultProposals(vault, shell_.access(), tron, client_, noTokens())));
  EXPECT_TRUE(tron.calls.empty());
  EXPECT_EQ(shell_.saves, 0);
}

TEST_F(ProposalSyncTest, ARelayThatIsDownStillLetsTheAdapterSync) {
  // Replaces the relay's answers: pulls fail with 503, while a POST would still get 201. A push
  // would therefore show up in posts(), which makes its absence below meaningful.
  server_.setHandler([](const test::HttpRequest& r) {
    return test::HttpResponse::json("{}", r.method == "GET" ? 503 : 201);
  });
  shell_.list = {safeTransfer({1})};
  adapter_.onSyncProposal = [](domain::Vault, Proposal p) -> asio::awaitable<Proposal> {
    p.state = ProposalState::Rejected;
    co_return p;
  };
  EXPECT_TRUE(pass(safeVault()));
  EXPECT_EQ(shell_.list[0].state, ProposalState::Rejected);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(posts().empty());  // no longer open: nothing to push
}

TEST_F(ProposalSyncTest, TheSharedQueuePullsStrictly) {
  client_.setRelayUrl("");
  // Without a relay URL there is no pull function at all, so callers must test the result before
  // calling it.
  EXPECT_FALSE(sharedQueuePull(client_, noTokens()));

  client_.setRelayUrl("https://relay.rpc.test:" + std::to_string(server_.port()));
  struct Unreadable : domain::test::ScriptedAdapter {
    Unreadable() : ScriptedAdapter("solana") {}
    // The co_return is never reached, but it makes this a coroutine: the exception is raised when
    // the result is awaited, not when the function is called.
    asio::awaitable<void> verifyOnChain(domain::Vault, Proposal) override {
      throw adapters::ChainStateUnavailableError(Error("every endpoint is down"));
      co_return;
    }
  };
  // client_ was built from adapters_ before this point; the test relies on it finding an adapter
  // installed later.
  adapters_.install(std::make_shared<Unreadable>());
  const auto vault = domain::vaultFromJson(nlohmann::ordered_json::parse(R"({
    "id": "solana:devnet:99uDnMUHeXMFY7SVthEWk2HzS7VFx4XRgSAQUUjABJxM", "chain": "solana",
    "networkId": "devnet", "address": "99uDnMUHeXMFY7SVthEWk2HzS7VFx4XRgSAQUUjABJxM",
    "name": "S", "threshold": 1, "signers": [{"address": "5dfJKqfKo2uQtzFrEXBmWosS6R9Brp1qXCw2DBD9r3do"}]})"));
  Proposal squads;
  squads.id = vault.address + ":3f2b8c1e-6d4a-4e7b-9a15-2c8d7e6f5a40";
  squads.vaultId = vault.id;
  squads.action = domain::ChangeSignersAction{{}, {}, 1};
  squads.backendRef =
      R"({"multisig":")" + vault.address + R"(","createdOnChain":true,"transactionIndex":"1"})";
  relay_.put(exchange::mailboxId(vault), {exchange::serializeProposalDocument(squads)});

  const auto pull = sharedQueuePull(client_, noTokens());
  ASSERT_TRUE(pull);
  // The error reaches the caller. The page's pass differs: there a failed pull is swallowed and
  // the adapter still syncs.
  EXPECT_THROW(rig_.run(pull(vault)), adapters::ChainStateUnavailableError);
}

}  // namespace
}  // namespace pv::app
