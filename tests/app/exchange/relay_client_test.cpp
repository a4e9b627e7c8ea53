// The relay client against local HTTPS relays: an honest in-memory mailbox, and relays that
// answer wrongly or hold hostile envelopes. Trace lines are read from the fake host.

#include "app/exchange/relay_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/adapters/proposal_verification.hpp"
#include "app/core/https_client.hpp"
#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "app/domain/vault_json.hpp"
#include "app/exchange/relay_mailbox.hpp"
#include "app/exchange/relay_url.hpp"
#include "tests/app/domain/scripted_adapter.hpp"
#include "tests/app/exchange/memory_relay.hpp"
#include "tests/app/exchange/signed_documents.hpp"
#include "tests/support/core_rig.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/family_rules.hpp"
#include "tests/support/https_test_server.hpp"

const char* pvTestDataDir();

namespace pv::exchange {
namespace {

using domain::Proposal;
using domain::Vault;
using test::HttpRequest;
using test::HttpResponse;
using namespace fixtures;

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(pvTestDataDir()) + "/fixtures/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Squads verification needs chain state; this adapter stands in for the chain's answer.
class ChainStand : public domain::test::ScriptedAdapter {
 public:
  ChainStand() : ScriptedAdapter("solana") {}
  // Decides the answer: returning accepts the proposal and throwing refuses it. A test must set it
  // before pulling a Squads document, since calling an empty std::function throws.
  std::function<void(const Proposal&)> onVerify;
  // An exception from the callback reaches whoever awaits this, because the co_return makes the
  // method a coroutine.
  asio::awaitable<void> verifyOnChain(Vault, Proposal proposal) override {
    onVerify(proposal);
    co_return;
  }
};

// Joins a real client to a local HTTPS server whose answers come from the in-memory relay. A test
// can fill the mailbox directly, replace the server's handler, or change what the chain says.
class RelayClientTest : public ::testing::Test {
 protected:
  RelayClientTest() {
    // The members are built before this body runs, so the store gets its path first and the
    // directory exists by the time a test writes to it.
    std::filesystem::create_directories(dir_);
    adapters_.install(chain_);
  }
  ~RelayClientTest() override {
    // The loop's thread must stop first. Members are destroyed in reverse order, the client before
    // the rig, and a loop still running could reach a client that is gone.
    rig_.loop.stopThread();
    std::filesystem::remove_all(dir_);
  }

  // The port is known only once the server is up, so the address is put together on each call.
  std::string url() const { return "https://relay.rpc.test:" + std::to_string(server_.port()); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

  template <class T>
  T run(asio::awaitable<T> work) {
    // The lambda refers to a local, which is sound because the call blocks until the coroutine has
    // finished and handed over its result.
    return rig_.run([&]() -> asio::awaitable<T> { co_return co_await std::move(work); });
  }
  // Takes work without a result; for such a call the plain overload is preferred to the template.
  void run(asio::awaitable<void> work) {
    rig_.run([&]() -> asio::awaitable<void> { co_await std::move(work); });
  }
  // Pulls as a receiver who tracks no tokens. Strictness is off unless asked for.
  std::vector<Proposal> pull(const Vault& vault, bool strict = false) {
    PullOptions options;
    options.strictVerification = strict;
    return run(client_.pullVaultProposals(
        vault, [](const domain::Token&) { return std::optional<domain::Token>(); }, options));
  }
  // Trace lines go out without waiting; a few turns of the loop deliver every one sent so far.
  std::vector<std::string> traces() {
    for (int i = 0; i < 8; ++i) rig_.run([]() -> asio::awaitable<void> { co_return; });
    return rig_.host.traces();
  }

  // The test's name joins the process id in the path, so neither parallel processes nor tests in
  // one process share files.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("pv-relay-test-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  test::CoreRig rig_;
  app::LocalStore store_{dir_ / "preferences.json"};
  app::HttpsClient https_;
  domain::ChainAdapters adapters_;
  std::shared_ptr<ChainStand> chain_ = std::make_shared<ChainStand>();
  MemoryRelay relay_;
  // Members are built in the order they are declared, and that order matters here: the handler
  // uses the relay above it, the network below needs this server's port, and the client comes last
  // because it needs them all.
  test::HttpsTestServer server_{[this](const HttpRequest& r) { return relay_.answer(r); }};
  // The second name leads to a port where no test server listens, for the case of a relay that
  // cannot be reached.
  test::TestNetwork network_{{{"relay.rpc.test", server_.port()}, {"closed.rpc.test", 1}}};
  RelayClient client_{store_, https_, rig_.tracer, adapters_, {url(), std::chrono::seconds(8), {}}};
};

TEST_F(RelayClientTest, UrlPreferenceRules) {
  EXPECT_EQ(client_.relayUrl(), url());  // nothing stored: the build's relay
  store_.set(app::keys::kRelayUrl, "  https://relay.example/ \n");
  EXPECT_EQ(client_.relayUrl(), "https://relay.example/");  // reading only trims

  client_.setRelayUrl("\t https://relay.example/// ");
  // Storing does more than reading: it trims the white space and also drops all three trailing
  // slashes.
  EXPECT_EQ(store_.get(app::keys::kRelayUrl), "https://relay.example");
  client_.setRelayUrl("   ");
  // An empty string is stored, which differs from nothing stored: the first turns the relay off,
  // the second falls back to the build's own.
  EXPECT_EQ(store_.get(app::keys::kRelayUrl), "");
  EXPECT_FALSE(client_.relayEnabled());  // empty turns it off; it does not bring the default back

  // A preferences file that cannot be read counts as nothing stored.
  std::ofstream(dir_ / "damaged.json") << "{not json";
  app::LocalStore damaged(dir_ / "damaged.json");
  EXPECT_EQ(readRelayUrl(damaged, "https://default.example"), "https://default.example");
}

TEST_F(RelayClientTest, NamesAreHashesOfWhatEveryCosignerHolds) {
  const Vault vault = safeVault();
  // Fixed values, because cosigners meet only if their programs derive the same mailbox name. A
  // change in the hashed text or in its length would part them without any error.
  EXPECT_EQ(mailboxId(vault), "fa2834d3c9ca996a2ddc976db686c43f34a96ffbbe8d2cd988b26140e381ed36");
  Vault shouting = vault;
  // Only the "x" of the prefix changes, and the mailbox is already another one.
  shouting.address = "0X1111111111111111111111111111111111111111";
  EXPECT_TRUE(mailboxId(shouting).starts_with("969a41cc"));  // the exact text counts
  EXPECT_EQ(proposalKey("0xabc"), "eb4b9e8905923468a20ce3dc86bcdefe");
  EXPECT_EQ(envelopeHash(R"({"pellamvault":1})"), "bb00a5462f8211e8");
}

TEST_F(RelayClientTest, PushesEachDocumentTextOnce) {
  const Vault vault = safeVault();
  const Proposal once = safeTransfer({1});
  run(client_.pushProposal(vault, once));
  run(client_.pushProposal(vault, once));
  const auto sent = requests();
  // The second push of the same text sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  const auto& post = sent[0];
  const std::string document = serializeProposalDocument(once);
  EXPECT_EQ(post.method, "POST");
  // The path names the mailbox, the proposal and the exact text. Two versions of one proposal
  // share the first two parts and differ in the last.
  EXPECT_EQ(post.target, "/mailbox/" + mailboxId(vault) + "/" + proposalKey(once.id) + "/" +
                             envelopeHash(document));
  EXPECT_EQ(post.header("content-type"), "application/json");
  EXPECT_EQ(post.body, document);

  run(client_.pushProposal(vault, safeTransfer({1, 2})));  // a new approval: a new document
  EXPECT_EQ(requests().size(), 2u);

  // A refused push records nothing, so the next one goes out again.
  server_.setHandler([](const HttpRequest&) { return HttpResponse::json("{}", 503); });
  const Proposal third = safeTransfer({1, 2, 3});
  EXPECT_EQ(test::errorOf([&] { run(client_.pushProposal(vault, third)); }),
            "relay push failed (503)");
  server_.setHandler([this](const HttpRequest& r) { return relay_.answer(r); });
  run(client_.pushProposal(vault, third));
  // One request for the first document, one for the second, one refused and one repeated make
  // four. Had the refusal been recorded as sent, there would be three.
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(RelayClientTest, AnEmptyUrlSendsNothing) {
  client_.setRelayUrl("");
  // Neither call fails when the relay is off: the push does nothing and the pull returns an empty
  // list.
  run(client_.pushProposal(safeVault(), safeTransfer()));
  EXPECT_TRUE(pull(safeVault()).empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(RelayClientTest, PullImportsWhatVerifiesAndLogsEachRefusalOnce) {
  const Vault vault = safeVault();
  const std::string good = serializeProposalDocument(safeTransfer({1}));
  // The stated recipient no longer agrees with the transaction, so this copy must be refused
  // although its id is still the good one's.
  Proposal altered = safeTransfer({1});
  std::get<domain::TransferAction>(altered.action).recipient = owner(3);
  Proposal foreign = tronTransfer();
  foreign.id = std::string(300, 'x') + "\"";  // cut to 200 characters and quoted in the log
  // The id stands at the front, but the text never closes and does not parse, so the log must show
  // "?" in place of "deep".
  const std::string bottomless =
      R"({"pellamvault":1,"proposal":{"id":"deep","a":)" + std::string(100000, '[');
  // Six envelopes, of which the third is good and the fifth repeats the second. Refusals on both
  // sides of the good one show that one bad envelope does not end the pull.
  const std::vector<std::string> envelopes = {"not a document",
                                              serializeProposalDocument(altered),
                                              good,
                                              serializeProposalDocument(foreign),
                                              serializeProposalDocument(altered),
                                              bottomless};
  // Placed straight into the mailbox, since a relay may hold anything and the client's own push
  // would not send such texts.
  relay_.put(mailboxId(vault), envelopes);

  const auto accepted = pull(vault);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].id, safeTransfer().id);
  EXPECT_EQ(accepted[0].approvals, safeTransfer({1}).approvals);

  // Builds the expected line. The message is quoted and the envelope is named by the same hash
  // that pushes use in their path.
  auto dropLine = [&](const std::string& envelope, const std::string& proposal,
                      const std::string& message) {
    return "relay drop vault=" + vault.id + " proposal=" + proposal +
           " env=" + envelopeHash(envelope) + ": " + message;
  };
  // Four lines for five refused envelopes, in mailbox order, because the repeated one has the same
  // hash and is logged once.
  const std::vector<std::string> expected = {
      dropLine(envelopes[0], R"("?")", R"("Not a valid PellamVault proposal file")"),
      dropLine(envelopes[1], "\"" + altered.id + "\"",
               R"x("Transaction pays a different recipient than stated (possible tampering)")x"),
      dropLine(envelopes[3], "\"" + std::string(200, 'x') + "\"",
               R"x("Proposal is addressed to a different vault (possible tampering)")x"),
      dropLine(bottomless, R"("?")", R"("Not a valid PellamVault proposal file")"),
  };
  EXPECT_EQ(traces(), expected);

  pull(vault);  // the same refusals again: logged already
  EXPECT_EQ(traces(), expected);
}

TEST_F(RelayClientTest, AFloodOfRefusedEnvelopesLogsAThousandLines) {
  const Vault vault = safeVault();
  std::vector<std::string> flood;
  // The number makes each text, and so each hash, different; the rule of logging an envelope once
  // cannot hold these back.
  for (int i = 0; i < 2000; ++i) flood.push_back("garbage " + std::to_string(i));
  relay_.put(mailboxId(vault), flood);
  EXPECT_TRUE(pull(vault).empty());
  EXPECT_TRUE(pull(vault).empty());
  const auto lines = traces();
  // The limit spans pulls: 2000 refusals were met twice, and the second round added no line.
  EXPECT_EQ(lines.size(), 1000u);
  // Putting the lines in a set shows that none is repeated.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
}

TEST_F(RelayClientTest, AFailedPullIsTracedAndFails) {
  server_.setHandler([](const HttpRequest&) { return HttpResponse::json("{}", 502); });
  // The failure reaches the caller instead of looking like an empty mailbox.
  EXPECT_EQ(test::errorOf([&] { pull(safeVault()); }), "relay pull failed (502)");
  EXPECT_EQ(traces(),
            std::vector<std::string>{"relay pull failed vault=" + safeVault().id + " status=502"});
}

TEST_F(RelayClientTest, StrictPullStopsWhereChainStateCouldNotBeRead) {
  // A Squads vault, because its proposals are the ones checked through the chain adapter.
  const Vault vault =
      domain::vaultFromJson(nlohmann::ordered_json::parse(readFixture("squads_vault.json")));
  const std::string document = readFixture("squads_transfer.json");
  relay_.put(mailboxId(vault), {document});

  chain_->onVerify = [](const Proposal&) {
    // The wrapper says that the chain could not be read and keeps the endpoint's error as its
    // cause.
    throw adapters::ChainStateUnavailableError(Error("every endpoint is down"));
  };
  // An ordinary pull treats unreadable state like a refusal: the proposal is left out and one line
  // is logged.
  EXPECT_TRUE(pull(vault).empty());  // dropped when not strict
  EXPECT_EQ(traces().size(), 1u);
  EXPECT_NE(traces()[0].find(R"(: "Proposal could not be verified against chain state")"),
            std::string::npos);
  // Caught by type, because the message alone would not show that the caller can still get at the
  // cause.
  try {
    pull(vault, /*strict=*/true);
    FAIL() << "a strict pull went on without chain state";
  } catch (const adapters::ChainStateUnavailableError& e) {
    EXPECT_STREQ(e.cause()->what(), "every endpoint is down");
  }

  // A mismatch is a refusal, not missing state: a strict pull drops it and goes on.
  chain_->onVerify = [](const Proposal&) {
    throw adapters::tamperingError("Proposal names a different multisig");
  };
  EXPECT_TRUE(pull(vault, /*strict=*/true).empty());
  chain_->onVerify = [](const Proposal&) {};
  // The same document was dropped in the pulls before and is accepted now. A logged refusal
  // silences the log but does not bar the envelope from a later pull.
  EXPECT_EQ(pull(vault, /*strict=*/true).size(), 1u);
}

TEST_F(RelayClientTest, ConnectionTest) {
  const std::string probe = R"({"pellamvault":1,"proposal":{"probe":true}})";
  // A fixed clock makes the probe's mailbox name predictable: 1700000000000 written in base 36 is
  // "loyw3v28", which follows "probe" in the paths below.
  auto clock = [] { return std::int64_t{1'700'000'000'000}; };
  RelayClient client(store_, https_, rig_.tracer, adapters_,
                     {url(), std::chrono::seconds(8), clock});
  // A short limit only where a relay hangs, so a slow machine fails no honest case.
  RelayClient impatient(store_, https_, rig_.tracer, adapters_,
                        {url(), std::chrono::milliseconds(500), clock});
  auto test = [&](const std::string& target) { return run(client.testRelay(target)); };

  // Spaces and trailing slashes around the address are tolerated; the paths received below have a
  // single leading slash.
  const auto ok = test(" " + url() + "// ");
  EXPECT_TRUE(ok.ok);
  EXPECT_GE(ok.latencyMs, 0);
  const auto sent = requests();
  // A good relay sees three requests in this order: its health is asked, a probe is posted, and
  // the mailbox is read back.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/health");
  EXPECT_EQ(sent[1].target, "/mailbox/probeloyw3v28/p/t");
  EXPECT_EQ(sent[1].body, probe);
  EXPECT_EQ(sent[2].target, "/mailbox/probeloyw3v28");

  struct Case {
    const char* name;
    std::function<HttpResponse(const HttpRequest&)> relay;
    // The reason tells how far the test got. WrongService means that health answered but not as
    // this relay, Unreachable that no usable health answer came, and Broken that health was fine
    // but the mailbox did not return the probe.
    RelayTestFailure reason;
    bool hangs = false;
  } cases[] = {
      {"another service",
       [](const HttpRequest&) { return HttpResponse::json(R"({"service":"other"})"); },
       RelayTestFailure::WrongService},
      {"health refused", [](const HttpRequest&) { return HttpResponse::json("{}", 404); },
       RelayTestFailure::WrongService},
      {"health unreadable",
       [](const HttpRequest&) {
         // Status 200 alone is not enough: a body that is not JSON, such as a web page, counts as
         // unreachable.
         return HttpResponse{200, {}, "<html>", {}};
       },
       RelayTestFailure::Unreachable},
      {"health hangs",
       [](const HttpRequest&) {
         // The reply takes 3000 ms against the impatient client's limit of 500 ms.
         return HttpResponse{200, {}, "{}", std::chrono::milliseconds(3000)};
       },
       RelayTestFailure::Unreachable, true},
      {"probe refused",
       [this](const HttpRequest& r) {
         // Health still comes from the honest relay, so the test gets as far as the mailbox before
         // it fails.
         return r.method == "POST" ? HttpResponse::json("{}", 500) : relay_.answer(r);
       },
       RelayTestFailure::Broken},
      {"probe altered",
       [this](const HttpRequest& r) {
         // Returns the probe with true turned into false. It is still valid JSON, so the client
         // has to compare contents and not merely find an envelope.
         if (r.method == "GET" && r.target != "/health")
           return HttpResponse::json(
               R"({"envelopes":["{\"pellamvault\":1,\"proposal\":{\"probe\":false}}"]})");
         return relay_.answer(r);
       },
       RelayTestFailure::Broken},
      {"probe hangs",
       [this](const HttpRequest& r) {
         auto answer = relay_.answer(r);
         // The envelope is already stored and only the reply is late. Since health had answered, a
         // timeout here is Broken and not Unreachable.
         if (r.method == "POST") answer.delay = std::chrono::milliseconds(3000);
         return answer;
       },
       RelayTestFailure::Broken, true},
  };
  for (const auto& c : cases) {
    server_.setHandler(c.relay);
    const auto result = c.hangs ? run(impatient.testRelay(url())) : test(url());
    EXPECT_FALSE(result.ok) << c.name;
    // Compared as text, so a failing row prints words and not a bare enum value.
    EXPECT_EQ(relayTestFailureText(result.reason), relayTestFailureText(c.reason)) << c.name;
  }

  const std::size_t before = requests().size();
  // A closed port, a blank address and plain HTTP. The last names the host of the running server,
  // so the unchanged request count below shows that it was not contacted.
  for (const std::string target : {"https://closed.rpc.test:1", "  ", "http://relay.rpc.test"}) {
    const auto result = test(target);
    EXPECT_FALSE(result.ok) << target;
    EXPECT_EQ(result.reason, RelayTestFailure::Unreachable) << target;
  }
  EXPECT_EQ(requests().size(), before);
}

}  // namespace
}  // namespace pv::exchange
