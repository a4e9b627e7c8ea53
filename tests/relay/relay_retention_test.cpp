// How long the relay keeps envelopes: the store's sweep on its own clock, the sweep when the
// executable starts, and the periodic sweep of a running server.
#include <gtest/gtest.h>

#include <thread>

#include "relay/relay_server.hpp"
#include "relay/relay_store.hpp"
#include "tests/relay/relay_fixture.hpp"

namespace pv::test {
namespace {

using namespace std::chrono_literals;
using relay::PutOutcome;
using relay::RelayStore;

const std::string kVault = mailboxOf("evm:137:0x1111111111111111111111111111111111111111");

relay::EnvelopeAddress addressOf(const std::string& mailbox, const std::string& id,
                                 const std::string& doc) {
  // The hash is taken from the document, so posting the same id and text again reaches the same
  // address.
  return {mailbox, proposalKeyOf(id), envelopeHashOf(doc), false};
}

TEST(RelayRetention, EnvelopesGoWhenNobodyPostedThemForTheRetentionPeriod) {
  TempDir dir;
  relay::RelayLimits limits;
  limits.retention = std::chrono::days(30);
  RelayStore store(dir.path() / "relay.db", limits);
  const relay::TimePoint t0{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}};
  const auto a = exchangeDoc("a"), b = exchangeDoc("b");
  const auto probe = probeMailbox();

  ASSERT_EQ(store.put(addressOf(kVault, "a", a), a, t0), PutOutcome::Stored);
  ASSERT_EQ(store.put(addressOf(kVault, "b", b), b, t0), PutOutcome::Stored);
  // Posted again: its period starts again.
  ASSERT_EQ(store.put(addressOf(kVault, "a", a), a, t0 + std::chrono::days(15)),
            PutOutcome::Unchanged);
  ASSERT_EQ(store.put({probe, "p", "t", true}, kProbeDoc, t0 + std::chrono::days(29)),
            PutOutcome::Stored);

  // Ages here: about 14 days for a since its second post, 29 days for b and 30 minutes for the
  // probe, so nothing is due.
  EXPECT_EQ(store.sweep(t0 + std::chrono::days(29) + 30min), 0u);
  // b is one minute past 30 days. The probe is a day and a minute old, so it falls to a limit
  // shorter than limits.retention.
  EXPECT_EQ(store.sweep(t0 + std::chrono::days(30) + 1min), 2u);  // b, and the hour-old probe
  EXPECT_EQ(store.list(kVault), std::vector<std::string>{a});
  EXPECT_TRUE(store.list(probe).empty());
  // a counts from day 15, and 15 + 30 = 45, so it goes one minute after that.
  EXPECT_EQ(store.sweep(t0 + std::chrono::days(45) + 1min), 1u);
  EXPECT_TRUE(store.list(kVault).empty());
}

TEST(RelayRetention, TheRelaySweepsItsStoreWhenItStarts) {
  TempDir dir;
  const auto db = dir.path() / "relay.db";
  const auto now = std::chrono::system_clock::now();
  const auto old = exchangeDoc("old"), fresh = exchangeDoc("fresh");
  {
    // The inner scope closes this store before the relay process opens the same file.
    RelayStore store(db, {});
    // Ages of 11 and 9 days lie on either side of the 10-day retention given to the relay, so just
    // the first may go.
    store.put(addressOf(kVault, "old", old), old, now - std::chrono::days(11));
    store.put(addressOf(kVault, "fresh", fresh), fresh, now - std::chrono::days(9));
  }
  RelayProcess relay({"--listen", "127.0.0.1:0", "--db", db.string(), "--retention-days", "10"});
  HttpClient http;
  const auto pulled = nlohmann::json::parse(http.get(relay.url() + "/mailbox/" + kVault).body);
  EXPECT_EQ(pulled.at("envelopes").get<std::vector<std::string>>(),
            std::vector<std::string>{fresh});
}

TEST(RelayRetention, ARunningRelaySweepsPeriodically) {
  TempDir dir;
  // Atomic because the test thread changes it while the server reads it through its clock.
  std::atomic<std::int64_t> daysLater{0};
  relay::RelayConfig config;
  config.database = dir.path() / "relay.db";
  config.sweepInterval = 50ms;
  config.clock = [&] {
    return std::chrono::system_clock::now() + std::chrono::days(daysLater.load());
  };
  config.logLine = [](const std::string&) {};
  relay::RelayServer server(config);
  std::thread serving([&] { server.run(); });

  const auto url = "http://127.0.0.1:" + std::to_string(server.port());
  const auto doc = exchangeDoc("p");
  HttpClient http;
  EXPECT_EQ(http.postJson(url + "/mailbox/" + kVault + "/" + proposalKeyOf("p") + "/" +
                              envelopeHashOf(doc),
                          doc)
                .status,
            201);
  // Moves the server's clock past the default retention, which config leaves unchanged, while the
  // envelope keeps its earlier time.
  daysLater = 31;
  std::size_t left = 1;
  // Polls up to 100 times at 50 ms, about 5 seconds plus request time, and stops as soon as the
  // mailbox is empty.
  for (int i = 0; i < 100 && left; ++i) {
    std::this_thread::sleep_for(50ms);
    left = nlohmann::json::parse(http.get(url + "/mailbox/" + kVault).body)["envelopes"].size();
  }
  EXPECT_EQ(left, 0u);
  // stop() must come before join(), which waits for run() to return; destroying a thread that is
  // still joinable would end the process.
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace pv::test
