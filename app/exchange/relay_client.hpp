#pragma once
// The cosigner sync relay, client side: a plain store-and-forward mailbox per vault into which
// every installation posts its open proposals as exchange documents and from which it reads the
// others' back. The relay is trusted with nothing: every envelope read goes through the full
// document import, verification included, and one that fails it is dropped.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"
#include "app/exchange/proposal_document.hpp"

namespace pv::app {
class HttpsClient;
class LocalStore;
class Tracer;
}  // namespace pv::app

namespace pv::exchange {

struct PullOptions {
  // A Squads envelope whose chain state could not be read fails the whole pull instead of being
  // dropped, so a queue never looks complete when it is not.
  bool strictVerification = false;
};

enum class RelayTestFailure { Unreachable, WrongService, Broken };
// "unreachable", "wrong-service", "broken"
std::string_view relayTestFailureText(RelayTestFailure failure);

struct RelayTestResult {
  bool ok = false;
  std::int64_t latencyMs = 0;  // when ok
  RelayTestFailure reason{};   // when not
};

class RelayClient {
 public:
  struct Options {
    std::string defaultUrl;  // used while the user has stored no URL
    std::chrono::milliseconds testLimit = std::chrono::seconds(8);
    std::function<std::int64_t()> now = {};  // ms since the epoch; the system clock when empty
  };

  RelayClient(app::LocalStore& store, app::HttpsClient& https, app::Tracer& trace,
              domain::ChainAdapters& adapters, Options options);

  // The URL in use: empty when the relay is off.
  std::string relayUrl() const;
  void setRelayUrl(std::string_view text);
  bool relayEnabled() const { return !relayUrl().empty(); }

  // Posts the proposal's document unless the same text was already posted for it in this run.
  // Fails with "relay push failed (<status>)" or the transport's text.
  asio::awaitable<void> pushProposal(domain::Vault vault, domain::Proposal proposal);

  // Every envelope of the vault's mailbox that imports, in mailbox order. Refused envelopes are
  // dropped and logged once each; with strictVerification a ChainStateUnavailableError ends the
  // pull instead. Fails with "relay pull failed (<status>)" or the transport's text.
  asio::awaitable<std::vector<domain::Proposal>> pullVaultProposals(domain::Vault vault,
                                                                    FindLocalToken findLocalToken,
                                                                    PullOptions options = {});

  // Health, then a probe written and read back, all within one limit.
  asio::awaitable<RelayTestResult> testRelay(std::string url);

 private:
  void logDrop(const domain::Vault& vault, std::string_view envelope, std::string_view message);

  app::LocalStore& store_;
  app::HttpsClient& https_;
  app::Tracer& trace_;
  domain::ChainAdapters& adapters_;
  Options options_;
  std::map<std::string, std::string> lastPushed_;  // proposal id → envelope hash
  std::set<std::string> dropLogged_;               // envelope hashes, at most kMaxDropLog
};

}  // namespace pv::exchange
