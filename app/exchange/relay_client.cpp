/*
 * Exchanges proposal documents with a mailbox relay over HTTPS and probes whether a relay address
 * works. Push and pull derive the same mailbox from the vault and do nothing when no URL is
 * configured. Pulled text becomes a proposal only through importProposalDocument; a refused
 * envelope is normally logged and skipped, so one bad entry does not cost the others. Two pieces
 * of state last between calls: the hash last pushed for a proposal and the hashes of drops already
 * logged. The probe takes its URL as an argument and leaves the stored one alone.
 */
#include "app/exchange/relay_client.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/adapters/proposal_verification.hpp"
#include "app/core/https_client.hpp"
#include "app/core/trace.hpp"
#include "app/exchange/relay_mailbox.hpp"
#include "app/exchange/relay_url.hpp"
#include "base/error.hpp"

namespace pv::exchange {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxDropLog = 1000;
constexpr std::size_t kMaxLoggedCharacters = 200;
constexpr const char* kRelayService = "pellamvault-relay";
constexpr const char* kProbeDocument = R"({"pellamvault":1,"proposal":{"probe":true}})";

bool succeeded(const app::HttpsResponse& response) {
  return response.status >= 200 && response.status < 300;
}

// The first `count` characters of UTF-8 text, never splitting one, as a JSON string.
std::string quotedPrefix(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on the
  // first byte of character count + 1. With count 2, "aéb" (4 bytes) ends at byte 3 and gives
  // "aé".
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && count-- == 0) {
      end = i;
      break;
    }
  // JSON quoting escapes line breaks, which keeps a log entry on one line. The replace handler
  // matters because dump would otherwise throw on invalid UTF-8.
  return nlohmann::json(std::string(text.substr(0, end)))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string base36(std::int64_t value) {
  if (value <= 0) return "0";
  std::string out;
  // Digits come out lowest first, hence the insertion at the front: 1295 gives "z" twice, 36 gives
  // "10".
  for (auto v = static_cast<std::uint64_t>(value); v; v /= 36)
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
  return out;
}

std::int64_t systemNow() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RelayTestResult failed(RelayTestFailure reason) {
  RelayTestResult result;
  result.reason = reason;
  return result;
}

// The envelopes of a mailbox answer; none when the body is not the relay's answer.
std::optional<nlohmann::json> envelopesOf(const std::string& body) {
  // Without exceptions a parse failure yields a discarded value, which is not an object and so
  // leaves by the next line.
  auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("envelopes");
  if (it == answer.end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

std::string_view relayTestFailureText(RelayTestFailure failure) {
  switch (failure) {
    case RelayTestFailure::Unreachable:
      return "unreachable";
    case RelayTestFailure::WrongService:
      return "wrong-service";
    case RelayTestFailure::Broken:
      return "broken";
  }
  // Reached only by a value outside the enumeration, since the switch returns for the listed ones.
  throw Error("unknown relay test failure");
}

RelayClient::RelayClient(app::LocalStore& store, app::HttpsClient& https, app::Tracer& trace,
                         domain::ChainAdapters& adapters, Options options)
    : store_(store),
      https_(https),
      trace_(trace),
      adapters_(adapters),
      options_(std::move(options)) {
  if (!options_.now) options_.now = systemNow;
}

std::string RelayClient::relayUrl() const {
  return readRelayUrl(store_, options_.defaultUrl);
}

void RelayClient::setRelayUrl(std::string_view text) {
  writeRelayUrl(store_, text);
}

asio::awaitable<void> RelayClient::pushProposal(domain::Vault vault, domain::Proposal proposal) {
  const std::string url = relayUrl();
  if (url.empty()) co_return;
  std::string document = serializeProposalDocument(proposal);
  const std::string hash = envelopeHash(document);
  // The hash covers the whole document, so a proposal is posted again as soon as its serialised
  // text changes, and skipped while it stays the same.
  if (const auto it = lastPushed_.find(proposal.id); it != lastPushed_.end() && it->second == hash)
    co_return;

  app::HttpsRequest request;
  request.method = "POST";
  request.url = url + "/mailbox/" + mailboxId(vault) + "/" + proposalKey(proposal.id) + "/" + hash;
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(document);
  const auto response = co_await https_.send(std::move(request));
  if (!succeeded(response))
    throw Error("relay push failed (" + std::to_string(response.status) + ")");
  // Recorded only after a 2xx answer; a push that failed or threw is therefore sent again on the
  // next call.
  lastPushed_[proposal.id] = hash;
}

asio::awaitable<std::vector<domain::Proposal>> RelayClient::pullVaultProposals(
    domain::Vault vault, FindLocalToken findLocalToken, PullOptions options) {
  std::vector<domain::Proposal> accepted;
  const std::string url = relayUrl();
  if (url.empty()) co_return accepted;

  app::HttpsRequest request;
  request.method = "GET";
  request.url = url + "/mailbox/" + mailboxId(vault);
  const auto response = co_await https_.send(std::move(request));
  if (!succeeded(response)) {
    const std::string status = std::to_string(response.status);
    trace_("relay pull failed vault=" + vault.id + " status=" + status);
    throw Error("relay pull failed (" + status + ")");
  }
  const auto envelopes = envelopesOf(response.body);
  // An unreadable answer must not pass for an empty mailbox, or the caller would take the vault's
  // queue to be empty.
  if (!envelopes) throw Error("relay pull failed: the answer holds no list of envelopes");

  for (const auto& envelope : *envelopes) {
    // An entry that is not text cannot be a document as posted. It is logged under its type
    // name: writing out a structure a relay may nest without end is not worth the risk.
    if (!envelope.is_string()) {
      logDrop(vault, std::string("<") + envelope.type_name() + ">", kNotAProposalFile);
      continue;
    }
    const auto& text = envelope.get_ref<const std::string&>();
    std::string refusal;
    try {
      // Imports run one after another, so the accepted proposals keep the order of the envelopes.
      // Duplicates are not merged here.
      accepted.push_back(co_await importProposalDocument(text, vault, findLocalToken, adapters_));
      continue;
    } catch (const adapters::ChainStateUnavailableError& e) {
      // Unavailable chain state says nothing about the envelope itself. A strict caller gets the
      // error and no partial list; otherwise the envelope is dropped like a refused one. This
      // handler has to stand before the general one to be reached.
      if (options.strictVerification) throw;
      refusal = e.what();
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    logDrop(vault, text, refusal);
  }
  co_return accepted;
}

void RelayClient::logDrop(const domain::Vault& vault, std::string_view envelope,
                          std::string_view message) {
  // A hostile mailbox can hold any number of envelopes; the log takes each one once and only
  // so many in a run.
  const std::string hash = envelopeHash(envelope);
  // The set serves both limits: a known hash is a repeat, and once it holds 1000 entries no
  // further drop is logged.
  if (dropLogged_.count(hash) || dropLogged_.size() >= kMaxDropLog) return;
  dropLogged_.insert(hash);
  const std::string proposal = documentProposalId(envelope).value_or("?");
  trace_("relay drop vault=" + vault.id +
         " proposal=" + quotedPrefix(proposal, kMaxLoggedCharacters) + " env=" + hash + ": " +
         quotedPrefix(message, kMaxLoggedCharacters));
}

asio::awaitable<RelayTestResult> RelayClient::testRelay(std::string url) {
  const auto start = Clock::now();
  const auto deadline = start + options_.testLimit;
  url = normaliseRelayUrl(url);
  if (url.empty()) co_return failed(RelayTestFailure::Unreachable);

  // Every request gets what is left of the one limit; none is sent once it is used up (curl
  // reads a limit of 0 as none at all).
  auto send = [this, deadline](std::string method, std::string target,
                               std::string body) -> asio::awaitable<app::HttpsResponse> {
    // The cast cuts off fractions, so 0.4 ms left counts as 0 and throws here instead of reaching
    // curl as "no limit".
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw Error("relay test timed out");
    app::HttpsRequest request;
    request.method = std::move(method);
    request.url = std::move(target);
    request.body = std::move(body);
    request.timeout = left;
    // The probe is posted as plain text, as a browser posts a string it was given no type for.
    if (request.method == "POST") request.headers = {{"content-type", "text/plain;charset=UTF-8"}};
    co_return co_await https_.send(std::move(request));
  };

  try {
    const auto health = co_await send("GET", url + "/health", "");
    if (!succeeded(health)) co_return failed(RelayTestFailure::WrongService);
    const auto body = nlohmann::json::parse(health.body, nullptr, /*allow_exceptions=*/false);
    // A 2xx answer that is not JSON, such as an HTML page, counts as unreachable; valid JSON
    // without the expected service name counts as the wrong service.
    if (body.is_discarded()) co_return failed(RelayTestFailure::Unreachable);
    // For a body that is not an object, end() stands in for "not found", so the next line handles
    // both cases.
    const auto service = body.is_object() ? body.find("service") : body.end();
    if (service == body.end() || *service != kRelayService)
      co_return failed(RelayTestFailure::WrongService);
  } catch (const std::exception&) {
    // A timeout during the health check lands here too; once the health check has passed, the same
    // timeout is reported as broken.
    co_return failed(RelayTestFailure::Unreachable);
  }

  try {
    // The clock value gives probes at different times their own mailbox, apart from those of
    // vaults: a clock of 1295 gives "probezz".
    const std::string mailbox = url + "/mailbox/probe" + base36(options_.now());
    const auto posted = co_await send("POST", mailbox + "/p/t", kProbeDocument);
    if (!succeeded(posted)) co_return failed(RelayTestFailure::Broken);
    const auto read = co_await send("GET", mailbox, "");
    // The probe must come back as a JSON string equal to the posted text; a relay that returns it
    // as a parsed object fails the test.
    const auto envelopes = succeeded(read) ? envelopesOf(read.body) : std::nullopt;
    if (!envelopes || std::find(envelopes->begin(), envelopes->end(),
                                nlohmann::json(kProbeDocument)) == envelopes->end())
      co_return failed(RelayTestFailure::Broken);
  } catch (const std::exception&) {
    co_return failed(RelayTestFailure::Broken);
  }

  RelayTestResult result;
  result.ok = true;
  // Covers the health check, the post and the read together, not a single round trip.
  result.latencyMs = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  co_return result;
}

}  // namespace pv::exchange
