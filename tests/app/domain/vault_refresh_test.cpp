/*
 * Exercises re-reading a vault from its chain: retries after given delays, merging the answer with
 * the stored record, and dropping answers that a newer refresh has overtaken. A scripted adapter
 * plays the chain through its import callback, which each test sets to fail, answer or wait. The
 * refresh takes a ticket from a guard shared by the callers, asks the adapter, and yields a vault
 * only while that ticket is still the latest for the vault. The caller does the writing, so an
 * empty result means that the list must be left alone.
 */
#include "app/domain/vault_refresh.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/domain/vault_list.hpp"
#include "domain_fixtures.hpp"
#include "tests/support/app_loop.hpp"
#include "scripted_adapter.hpp"

namespace pv::domain::test {
namespace {

using std::chrono::milliseconds;

// The user's copy: a chosen name, a threshold of 2 and a label on both signers.
Vault stored() {
  Vault v = vaultOf(kSafeVault, 2);
  v.name = "Payroll";
  v.signers = {{"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "Alice"},
               {"0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb", "Bob"}};
  return v;
}

// The same vault as the chain reports it, with a threshold of 1 and a generic name that must not
// replace the user's.
Vault onChain() {
  Vault v = vaultOf(kSafeVault, 1);
  v.name = "Imported Safe";
  // Bob left, Carol joined; the chain writes Alice in lower case.
  v.signers = {{"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", std::nullopt},
               {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", std::nullopt}};
  return v;
}

TEST(VaultRefresh, RetriesAfterEachDelayAndKeepsNameAndLabels) {
  ScriptedAdapter adapter("evm");
  int attempts = 0;
  adapter.onImportVault = [&](std::string, std::string) -> asio::awaitable<Vault> {
    // Attempts 1 and 2 fail and attempt 3 answers, which uses up exactly the three delays given
    // below.
    if (++attempts < 3) throw Error("endpoints disagree");
    co_return onChain();
  };
  auto start = std::chrono::steady_clock::now();
  LatestRequestGuard guard;
  auto refreshed = pv::test::runOnce(refreshVault(guard, adapter, stored(),
                                    {milliseconds(0), milliseconds(20), milliseconds(20)}));
  // The waits add up to 0 + 20 + 20 = 40 ms. There is no upper limit, so a slow machine does not
  // fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(40));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(refreshed->name, "Payroll");
  EXPECT_EQ(refreshed->threshold, 1);
  // The label survives although the two addresses differ in case, so signers are matched without
  // regard to it.
  EXPECT_EQ(refreshed->signers[0].label, std::optional<std::string>("Alice"));
  // A signer new to the vault has no stored label to inherit, and must not take over the label of
  // the one who left.
  EXPECT_EQ(refreshed->signers[1].label, std::nullopt);
  EXPECT_EQ(adapter.calls.at(0), "importVault 1 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
}

TEST(VaultRefresh, ReportsTheLastErrorOrThatNothingWasTried) {
  ScriptedAdapter adapter("evm");
  int attempts = 0;
  adapter.onImportVault = [&](std::string, std::string) -> asio::awaitable<Vault> {
    throw Error("attempt " + std::to_string(++attempts));
    // Never reached, but a co_return is what makes this lambda a coroutine, so the error is thrown
    // when the call is awaited.
    co_return Vault{};
  };
  // Two delays mean two attempts, and the message of the second is the one reported.
  EXPECT_EQ(errorOf([&] {
              pv::test::runOnce(readVaultFromChain(adapter, stored(), {milliseconds(0), milliseconds(1)}));
            }),
            "attempt 2");
  // With no delays there is no attempt and so no last error; a message of its own takes its place.
  EXPECT_EQ(errorOf([&] { pv::test::runOnce(readVaultFromChain(adapter, stored(), {})); }),
            "Vault refresh was not attempted");
}

TEST(VaultRefresh, OnlyTheLatestStartedRefreshMayWrite) {
  asio::io_context io;
  ScriptedAdapter adapter("evm");
  int call = 0;
  adapter.onImportVault = [&](std::string, std::string) -> asio::awaitable<Vault> {
    // The first refresh answers slowly, the second at once.
    int mine = ++call;
    if (mine == 1) {
      asio::steady_timer timer(co_await asio::this_coro::executor, milliseconds(30));
      co_await timer.async_wait(asio::use_awaitable);
    }
    Vault v = onChain();
    // The threshold carries the number of the call, so a written vault shows which answer it came
    // from.
    v.threshold = mine;
    co_return v;
  };
  LatestRequestGuard guard;
  std::vector<Vault> list{stored()};
  std::vector<int> written;
  // The coroutine reaches its captures through this lambda object, so the object must live until
  // the loop has finished. A lambda made inside the co_spawn call would be gone by then.
  auto refreshAndWrite = [&]() -> asio::awaitable<void> {
    // GCC 12 mishandles temporaries made inside a co_await: arguments are named first.
    RefreshDelays now{milliseconds(0)};
    Vault vault = stored();
    // Call 1 waits 30 ms while call 2 answers at once and writes 2. When call 1 returns, its
    // ticket is out of date, the result is empty and nothing is written.
    if (auto v = co_await refreshVault(guard, adapter, vault, now)) {
      list = replaceVault(list, v->id, *v);
      written.push_back(v->threshold);
    }
  };
  asio::co_spawn(io, refreshAndWrite(), asio::detached);
  asio::co_spawn(io, refreshAndWrite(), asio::detached);
  // Returns once both coroutines have ended, so the checks below see the final list.
  io.run();
  EXPECT_EQ(written, std::vector<int>{2});
  EXPECT_EQ(list.at(0).threshold, 2);

  // Another vault's refresh does not count against this one.
  auto ticket = guard.start(kSafeVault);
  guard.start(kTronVault);
  EXPECT_TRUE(guard.holds(ticket));
  // A second start for the same vault is what makes the first ticket stale.
  guard.start(kSafeVault);
  EXPECT_FALSE(guard.holds(ticket));
}

}  // namespace
}  // namespace pv::domain::test
