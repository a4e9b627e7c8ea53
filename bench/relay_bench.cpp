// The relay executable under load, over loopback HTTP with libcurl clients on this machine:
// pushes and pulls per second with 100 concurrent clients, each holding its connection, and the
// size of the store after 100,000 envelopes. The relay runs with its default limits; the clients
// share the machine's cores with it, so the figures are a floor.
//
//   build/bench/relay_bench [--envelopes N] [--clients C] [--seconds S]
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/relay_process.hpp"
#include "tests/support/test_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Writes two lowercase digits a byte, high half first: 0xab gives "ab".
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

// About the size of a Safe transfer proposal with two approvals.
std::string proposalDoc(std::size_t n) {
  // The text depends on n alone, so the same n always gives the same bytes and the same content
  // hash. The repeat phase relies on this to push exactly what is already stored. The nonce recurs
  // every 1000 documents; it is this hash that keeps them distinct.
  const auto h = sha256Hex("doc" + std::to_string(n));
  // 64 + 64 + 2 digits make 65 bytes, the length of an Ethereum signature with its recovery byte.
  const auto sig = h + h + "1b";
  return R"({"pellamvault":1,"proposal":{"id":"0x)" + h +
         R"(","chain":"evm","networkId":"1",)"
         R"("vaultAddress":"0x41675C099F32341bf84BFc5382aF534df5C7461a","createdAt":1767225600000,)"
         R"("action":{"kind":"transfer","token":"0xdAC17F958D2ee523a2206206994597C13D831ec7",)"
         R"("symbol":"USDT","decimals":6,"to":"0x8ba1f109551bD432803012645Ac136ddd64DBA72",)"
         R"("amount":{"__bigint":"125000000000"}},"safeTx":{"to":"0xdAC17F958D2ee523a2206206994597C13D831ec7",)"
         R"("value":"0","data":"0xa9059cbb0000000000000000000000008ba1f109551bd432803012645ac136ddd64dba72)"
         R"(0000000000000000000000000000000000000000000000000000001d1a94a200","operation":0,"safeTxGas":"0",)"
         R"("baseGas":"0","gasPrice":"0","gasToken":"0x0000000000000000000000000000000000000000",)"
         R"("refundReceiver":"0x0000000000000000000000000000000000000000","nonce":)" +
         std::to_string(n % 1000) + R"(},"safeTxHash":"0x)" + h +
         R"(","approvals":[{"signer":"0x1111111111111111111111111111111111111111","signature":"0x)" +
         sig +
         R"(","at":1767225601000},{"signer":"0x2222222222222222222222222222222222222222",)"
         R"("signature":"0x)" +
         sig + R"(","at":1767225602000}],"state":"pending","threshold":2}})";
}

// The totals of one load phase. While run's threads are alive, they write to it only under run's
// mutex.
struct Phase {
  std::size_t requests = 0, failures = 0;
  double seconds = 0;
  std::vector<double> latenciesMs;
  std::string firstFailure;
};

void report(const std::string& name, Phase& p) {
  std::sort(p.latenciesMs.begin(), p.latenciesMs.end());
  // Needs the latencies sorted, as done just above. The index is cut down to a whole number: with
  // 100 samples, 0.99 * 99 = 98.01 picks entry 98. The empty case is handled first because size()
  // - 1 would wrap around.
  const auto at = [&](double q) {
    return p.latenciesMs.empty()
               ? 0.0
               : p.latenciesMs[static_cast<std::size_t>(q * (p.latenciesMs.size() - 1))];
  };
  std::printf(
      "%-34s %8zu requests in %6.2f s = %8.0f /s   p50 %6.2f ms  p99 %7.2f ms  failures %zu\n",
      name.c_str(), p.requests, p.seconds, p.requests / p.seconds, at(0.5), at(0.99), p.failures);
}

// Each of `clients` threads runs `one(client, thread, i)` until it returns false or time is up.
template <class One>
Phase run(std::size_t clients, std::chrono::seconds limit, One one) {
  Phase phase;
  std::mutex mutex;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < clients; ++t)
    threads.emplace_back([&, t] {
      pv::test::HttpClient http;
      // Latencies gather in a list of the thread's own and are merged once at the end, so
      // successful requests never wait for the mutex.
      std::vector<double> mine;
      std::size_t failures = 0;
      for (std::size_t i = 0; Clock::now() - start < limit; ++i) {
        const auto before = Clock::now();
        int status = 0;
        try {
          status = one(http, t, i);
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex);
          if (phase.firstFailure.empty()) phase.firstFailure = e.what();
          // A thrown error becomes -1, not 0, because 0 would end the thread. It then counts as a
          // failure below, since -1 / 100 is 0 and not 2.
          status = -1;
        }
        // Zero is the callback's way of saying no work is left; that turn is neither timed nor
        // counted.
        if (status == 0) break;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (status / 100 != 2) {
          ++failures;
          std::lock_guard lock(mutex);
          if (phase.firstFailure.empty()) phase.firstFailure = "status " + std::to_string(status);
        }
      }
      std::lock_guard lock(mutex);
      phase.requests += mine.size();
      phase.failures += failures;
      phase.latenciesMs.insert(phase.latenciesMs.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  // Measured after the joins, so requests still in flight when the limit passed are included in
  // both the count and the time.
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t envelopes = 100'000, clients = 100;
  std::chrono::seconds seconds{10};
  // Options are read in pairs: an unknown name is skipped along with its value, and a last name
  // without a value is ignored. std::stoul throws on text that doesn't start with a number.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--envelopes")) envelopes = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--clients")) clients = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::chrono::seconds(std::stoul(argv[i + 1]));
  }
  // 400 envelopes a mailbox: under the default cap of 500, so every push stays stored.
  const std::size_t perMailbox = 400, mailboxes = (envelopes + perMailbox - 1) / perMailbox;
  // The division above rounds up: 100,000 envelopes give 250 mailboxes, and 100,001 would give
  // 251.
  std::vector<std::string> names;
  for (std::size_t m = 0; m < mailboxes; ++m)
    names.push_back(sha256Hex("vault" + std::to_string(m)));

  pv::test::TempDir dir;
  const auto db = dir.path() / "relay.db";
  std::size_t payload = 0;
  {
    // Port 0 lets the system pick a free port, so the address must be taken from relay.url().
    pv::test::RelayProcess relay({"--listen", "127.0.0.1:0", "--db", db.string()});
    const auto base = relay.url() + "/mailbox/";
    std::printf("relay %s, %zu clients, %zu envelopes of ~%zu bytes in %zu mailboxes\n", PV_VERSION,
                clients, envelopes, proposalDoc(0).size(), mailboxes);

    // Shared by all threads: each next++ hands out a different number, so every envelope is pushed
    // once. The phase ends when the numbers run out, long before the one-hour limit in ordinary
    // use.
    std::atomic<std::size_t> next{0};
    auto push = run(
        clients, std::chrono::hours(1), [&](pv::test::HttpClient& http, std::size_t, std::size_t) {
          const auto n = next++;
          if (n >= envelopes) return 0;
          const auto doc = proposalDoc(n);
          const auto key = sha256Hex("proposal" + std::to_string(n)).substr(0, 32);
          return static_cast<int>(http.postJson(base + names[n % mailboxes] + "/" + key + "/" +
                                                    sha256Hex(doc).substr(0, 16),
                                                doc)
                                      .status);
        });
    report("push (new envelope)", push);
    // Summed after the timed phase by generating the same documents again, which keeps the threads
    // free of shared counting.
    for (std::size_t n = 0; n < envelopes; ++n) payload += proposalDoc(n).size();

    auto repeat =
        run(clients, seconds, [&](pv::test::HttpClient& http, std::size_t t, std::size_t i) {
          // The two multipliers spread the threads over the stored envelopes: thread 1 at step 2
          // gives 7919 + 209458 = 217377, which is envelope 17377 of 100,000. The mailbox, key and
          // hash are then derived as in the first push, so the path is the same.
          const auto n = (t * 7919 + i * 104729) % envelopes;
          const auto doc = proposalDoc(n);
          const auto key = sha256Hex("proposal" + std::to_string(n)).substr(0, 32);
          return static_cast<int>(http.postJson(base + names[n % mailboxes] + "/" + key + "/" +
                                                    sha256Hex(doc).substr(0, 16),
                                                doc)
                                      .status);
        });
    report("push (repeat of a stored one)", repeat);

    // A team's vault: a dozen envelopes. Filled apart from the 100,000 above.
    std::vector<std::string> small;
    {
      pv::test::HttpClient http;
      // 100 mailboxes of 12 make the 1200 extra envelopes that the final figures add. Their
      // numbers start at envelopes, so no document repeats an earlier one. One client fills them
      // in sequence, outside any timed phase.
      for (std::size_t m = 0; m < 100; ++m) {
        small.push_back(sha256Hex("small" + std::to_string(m)));
        for (std::size_t e = 0; e < 12; ++e) {
          const auto doc = proposalDoc(envelopes + m * 12 + e);
          http.postJson(base + small.back() + "/" + sha256Hex(doc).substr(0, 32) + "/" +
                            sha256Hex(doc).substr(0, 16),
                        doc);
        }
      }
    }
    auto pullSmall =
        run(clients, seconds, [&](pv::test::HttpClient& http, std::size_t t, std::size_t i) {
          return static_cast<int>(http.get(base + small[(t + i) % small.size()]).status);
        });
    pv::test::HttpClient probe;
    // Fetches the mailbox once more just for the label, after its timed phase has ended; the size
    // is rounded down to whole KiB.
    const auto kib = [&](const std::string& mailbox) {
      return std::to_string(probe.get(base + mailbox).body.size() / 1024) + " KiB";
    };
    report("pull (12 envelopes, " + kib(small[0]) + ")", pullSmall);
    auto pullFull =
        run(clients, seconds, [&](pv::test::HttpClient& http, std::size_t t, std::size_t i) {
          // Threads start 31 mailboxes apart and step by one, so they seldom read the same mailbox
          // at once.
          return static_cast<int>(http.get(base + names[(t * 31 + i) % mailboxes]).status);
        });
    report("pull (400 envelopes, " + kib(names[0]) + ")", pullFull);

    // The relay is stopped before the file is measured, and dir is declared outside this block so
    // that the database still exists afterwards.
    if (relay.stop() != 0) std::printf("the relay did not stop cleanly\n");
  }
  const auto size = std::filesystem::file_size(db);
  std::printf(
      "store after %zu envelopes (+1200 small): %.1f MiB (%zu bytes; %.0f bytes an envelope; "
      "documents alone %.1f MiB)\n",
      envelopes, size / 1048576.0, static_cast<std::size_t>(size),
      static_cast<double>(size) / static_cast<double>(envelopes + 1200), payload / 1048576.0);
  return 0;
}
