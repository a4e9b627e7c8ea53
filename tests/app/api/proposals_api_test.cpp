// The shell's procedures as the page reaches them: queue and history views, the refresh before
// a signer change, duplicate proposals, removing a vault, and a document that cannot be read.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <future>

#include "app/api/operations.hpp"
#include "app/core/persisted_state.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/proposal_json.hpp"
#include "app/domain/vault_json.hpp"
#include "tests/app/domain/scripted_adapter.hpp"
#include "tests/app/exchange/signed_documents.hpp"
#include "tests/support/app_with_document.hpp"
#include "tests/support/family_rules.hpp"

namespace pv::app {
namespace {

using nlohmann::json;
using domain::Proposal;
using domain::ProposalState;
using namespace exchange::fixtures;

// Builds "0x" and 64 copies of one digit, so otherId('b') differs from otherId('c') in every
// digit. It serves both as a proposal id and as an executed transaction's reference.
std::string otherId(char digit) { return "0x" + std::string(64, digit); }

// A Safe vault's proposals at nonces 5, 5 and 6 (the 6 fully approved), one executed at 4 and
// one at 4 that lost to it.
std::vector<Proposal> safeQueue() {
  auto five = safeTransfer({1}, sepoliaUsdc(), "5");
  auto rival = safeTransfer({}, sepoliaUsdc(), "5");
  // Shares nonce 5 with the proposal above, so the two compete; its own id keeps them distinct
  // records.
  rival.id = otherId('b');
  auto six = safeTransfer({1, 2}, sepoliaUsdc(), "6");
  auto done = safeTransfer({1, 2}, sepoliaUsdc(), "4");
  done.state = ProposalState::Executed;
  done.executedTxRef = otherId('e');
  auto lost = safeTransfer({1}, sepoliaUsdc(), "4");
  lost.id = otherId('c');
  lost.state = ProposalState::Rejected;
  // The nonces leave here as 6, 5, 4, 5, 4, so the queue order 5, 5, 6 expected of the view has to
  // come from its own sorting.
  return {six, five, done, rival, lost};
}

TEST(ProposalsView, SafeQueueByNonceWithConflictsAndHistoryWithStatus) {
  const auto vault = safeVault();
  domain::NetworkTable networks;
  const auto view = api::proposalsView({vault}, safeQueue(), networks);
  // Counts six, five and rival; the executed and the rejected proposal are closed and belong to
  // the history.
  EXPECT_EQ(view["openTotal"], 3);
  const auto& entry = view["vaults"][vault.id];
  const auto& queue = entry["queue"];
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0]["nonce"], "5");
  EXPECT_EQ(queue[1]["nonce"], "5");
  EXPECT_EQ(queue[2]["nonce"], "6");
  EXPECT_TRUE(queue[0]["conflict"]);
  EXPECT_TRUE(queue[1]["conflict"]);
  EXPECT_FALSE(queue[2]["conflict"]);
  EXPECT_EQ(queue[2]["displayState"], "executable");
  // Two approvals meet this vault's threshold of 2, so the state is executable, yet nonce 6 still
  // has to wait for one of the nonce 5 proposals.
  EXPECT_EQ(queue[2]["waitingFor"], "5");
  EXPECT_FALSE(queue[2]["discardable"]);  // approved, and waiting on a lower nonce
  EXPECT_EQ(queue[0]["kind"], "transfer");
  EXPECT_EQ(queue[0]["amount"], "1.5");
  EXPECT_EQ(queue[0]["symbol"], "USDC");

  const auto& history = entry["history"];
  ASSERT_EQ(history.size(), 2u);
  // Indexing by id keeps the checks below independent of the order of the history rows.
  std::map<std::string, json> byId;
  for (const auto& row : history) byId[row["id"]] = row;
  // Stored as Rejected, but shown as superseded, because another proposal with the same nonce 4
  // was executed.
  EXPECT_EQ(byId[otherId('c')]["historyStatus"], "superseded");
  // The executed proposal kept the id its fixture gave it, and building the same transfer again
  // yields that id.
  const auto executed = safeTransfer({1, 2}, sepoliaUsdc(), "4").id;
  EXPECT_EQ(byId[executed]["historyStatus"], "executed");
  EXPECT_NE(byId[executed]["explorerUrl"].get<std::string>().find(otherId('e')), std::string::npos);
}

class ShellProcedures : public test::AppWithDocument {
 protected:
  void startWith(const std::vector<domain::Vault>& vaults, const std::vector<Proposal>& proposals,
                 std::chrono::milliseconds chainDelay = std::chrono::milliseconds(0)) {
    start({{keys::kVaults, domain::vaultsToJsonText(vaults)},
           {keys::kProposals, domain::proposalsToJsonText(proposals)}});
    // The chain answers the vault with one more signer, after a while.
    adapter->onImportVault = [chainDelay, vaults](std::string, std::string address) -> asio::awaitable<domain::Vault> {
      // Waiting on a timer suspends only this coroutine, so the loop can answer other calls while
      // a refresh is pending. The overlapping calls in the signer change test depend on that.
      asio::steady_timer wait(co_await asio::this_coro::executor, chainDelay);
      co_await wait.async_wait(asio::use_awaitable);
      // Iterates over copies, so the added signer never reaches the captured list: every import
      // returns the stored signers plus exactly one, however often it runs.
      for (auto v : vaults)
        if (v.address == address) {
          v.signers.push_back({owner(4), {}});
          co_return v;
        }
      throw Error("not a Safe");
    };
    // Comes after start(), since the adapter is installed into the running app.
    app->adapters().install(adapter);
  }
  // Sends a call now and collects its answer later.
  std::future<std::string> send(const std::string& op, json args) {
    // Shared with the callback, because send() returns before the answer arrives and a promise
    // local to it would be gone by then.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    app->pageApi().request(json{{"id", 2}, {"op", op}, {"args", std::move(args)}}.dump(),
                           [answer](const std::string& text) { answer->set_value(text); });
    return future;
  }
  // The app and the fixture hold the same object, so a test can replace a handler after
  // startWith() and the app will use the new one.
  std::shared_ptr<domain::test::ScriptedAdapter> adapter =
      std::make_shared<domain::test::ScriptedAdapter>("evm");
};

domain::Vault secondSafe() {
  auto v = safeVault();
  v.address = "0x3333333333333333333333333333333333333333";
  // The id is derived from chain, network and address, so it has to be computed again after the
  // address changes; otherwise both vaults would share one id.
  v.id = domain::vaultIdOf(v.chain, v.networkId, v.address);
  v.name = "Payroll";
  return v;
}

TEST_F(ShellProcedures, SignerChangeDialogOpensOnlyForTheVaultStillShown) {
  const auto a = safeVault(), b = secondSafe();
  startWith({a, b}, {}, std::chrono::milliseconds(300));
  ASSERT_TRUE(call("vaults.show", {{"vaultId", a.id}})["ok"]);
  // This refresh stays pending for 300 ms. The next call shows vault b in the meantime, so when
  // the chain's answer for a arrives, a is no longer the vault on screen and its dialog must stay
  // closed.
  auto first = send("vaults.prepareSignerChange", {{"vaultId", a.id}});
  ASSERT_TRUE(call("vaults.show", {{"vaultId", b.id}})["ok"]);
  // A second press while the refresh runs is not taken.
  EXPECT_EQ(call("vaults.prepareSignerChange", {{"vaultId", b.id}})["result"]["busy"], true);
  const auto answer = json::parse(first.get());
  EXPECT_EQ(answer["result"]["open"], false);

  // The first refresh has been answered by now, so this one is accepted, and b is still shown when
  // it finishes.
  auto again = send("vaults.prepareSignerChange", {{"vaultId", b.id}});
  const auto opened = json::parse(again.get());
  EXPECT_EQ(opened["result"]["open"], true);
  EXPECT_EQ(opened["result"]["vault"]["signers"].size(), 4u);  // the chain's fresh record
}

TEST_F(ShellProcedures, RefreshFailureBeforeSignerChangeIsKeyed) {
  startWith({safeVault()}, {});
  adapter->onImportVault = [](std::string, std::string) -> asio::awaitable<domain::Vault> {
    throw Error("rpc down\nmore detail");
    // Never reached, but the co_return makes this lambda a coroutine. Without it the lambda would
    // be a plain function that throws when called, not when awaited.
    co_return domain::Vault{};
  };
  ASSERT_TRUE(call("vaults.show", {{"vaultId", safeVault().id}})["ok"]);
  const auto error = call("vaults.prepareSignerChange", {{"vaultId", safeVault().id}})["error"];
  EXPECT_EQ(error["key"], "vaultRefreshFailed");
  // Only the first line of the two-line error text is passed on as the parameter.
  EXPECT_EQ(error["params"]["e"], "rpc down");
}

TEST_F(ShellProcedures, ADuplicateSignerChangeIsRefusedAndChangesNothing) {
  startWith({safeVault()}, {});
  // Returns the same id on each call and keeps the requested action, so sending the same arguments
  // twice builds the same proposal twice.
  adapter->onBuildProposal = [](domain::Vault v, domain::Action action,
                                std::vector<Proposal>) -> asio::awaitable<Proposal> {
    Proposal p;
    p.id = otherId('d');
    p.vaultId = v.id;
    p.action = std::move(action);
    p.backendRef = safeTransfer().backendRef;
    co_return p;
  };
  // Raises the threshold from 2 to 3, which the vault's three signers allow.
  const json args = {{"vaultId", safeVault().id}, {"operation", "threshold"}, {"newThreshold", 3}};
  EXPECT_EQ(call("proposals.signerChange", args)["result"]["id"], otherId('d'));
  const auto refused = call("proposals.signerChange", args)["error"];
  EXPECT_EQ(refused["key"], "duplicateProposal");
  EXPECT_EQ(refused["message"],
            "An identical proposal is already waiting for approval. Approve that one, or change "
            "the amount or recipient.");
  // The first proposal is still the only open one, so the refused duplicate was not stored.
  EXPECT_EQ(call("proposals.list")["result"]["openTotal"], 1);

  // The operation's own checks come before any work.
  const auto same = call("proposals.signerChange", {{"vaultId", safeVault().id}, {"operation", "threshold"}, {"newThreshold", 2}});
  EXPECT_EQ(same["error"]["message"], "The threshold is unchanged");
  // Removing one of three signers leaves two, so a threshold of 3 is out of range for the signer
  // set after the change, though it would fit the present one.
  const auto tooHigh = call("proposals.signerChange", {{"vaultId", safeVault().id}, {"operation", "remove"}, {"remove", owner(1)}, {"newThreshold", 3}});
  EXPECT_EQ(tooHigh["error"]["message"], "The threshold must be between 1 and 2");
}

TEST_F(ShellProcedures, RemovingAVaultTakesItsProposalsOnly) {
  auto other = safeTransfer({1}, sepoliaUsdc(), "9");
  other.id = otherId('f');
  // Files the proposal under the second vault, so it has to survive the removal of the first.
  other.vaultId = secondSafe().id;
  startWith({safeVault(), secondSafe()}, {safeTransfer(), other});
  ASSERT_TRUE(call("vaults.remove", {{"vaultId", safeVault().id}})["ok"]);
  const auto view = call("proposals.list")["result"];
  EXPECT_EQ(view["openTotal"], 1);
  EXPECT_FALSE(view["vaults"].contains(safeVault().id));
  EXPECT_EQ(view["vaults"][secondSafe().id]["queue"][0]["id"], otherId('f'));
}

TEST_F(ShellProcedures, AStoredListThatDoesNotParseIsShownEmptyButNeverWrittenOver) {
  // Breaks off after a key, so the text as a whole is not valid JSON.
  const std::string damaged = R"([{"id":"0x01","vaultId":)";
  // Calls the base start() directly, because startWith() serializes real proposals and could not
  // store this damaged text.
  test::AppWithDocument::start({{keys::kVaults, domain::vaultsToJsonText({safeVault(), secondSafe()})},
                                {keys::kProposals, damaged}});
  EXPECT_EQ(call("proposals.list")["result"]["openTotal"], 0);
  const auto refused = call("vaults.remove", {{"vaultId", secondSafe().id}});
  EXPECT_EQ(refused["error"]["message"], "The stored proposal list could not be read; nothing was changed");
  // Removing a vault also means rewriting the proposal list. As that is refused, the vault has to
  // stay as well, or its proposals would be left without an owner.
  EXPECT_EQ(call("vaults.list")["result"].size(), 2u);
  EXPECT_EQ(app->persisted().read(keys::kProposals), damaged);
}

TEST_F(ShellProcedures, AnUnreadableDocumentKeepsNewVaultsInMemoryAndWritesNothing) {
  // Set before the app is built, so the load that follows the unlock fails.
  host.loadError = "DecryptFailed";
  app = std::make_unique<App>(host, options());
  ASSERT_TRUE(test::onLoop(app->loop(), [&]() -> asio::awaitable<bool> { co_return co_await app->lock().unlock("r"); }));
  // Polls for at most 400 × 5 ms, or 2 seconds, and stops as soon as the load has settled.
  for (int i = 0; i < 400 && !app->persisted().settled(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  adapter->onImportVault = [](std::string, std::string) -> asio::awaitable<domain::Vault> { co_return safeVault(); };
  app->adapters().install(adapter);

  EXPECT_NE(call("storage.state")["result"]["unreadable"], nullptr);
  EXPECT_EQ(call("vaults.list")["result"].size(), 0u);
  ASSERT_TRUE(call("vaults.import", {{"chain", "evm"}, {"networkId", "11155111"}, {"address", kSafe}})["ok"]);
  // The import takes effect for this session even though nothing can be saved.
  EXPECT_EQ(call("vaults.list")["result"].size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the save's debounce
  EXPECT_TRUE(host.saves.empty());
}

}  // namespace
}  // namespace pv::app
