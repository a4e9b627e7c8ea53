#pragma once
// What the application shell does with vaults and proposals, held in the core: the stored lists
// and every change to them, the vault shown now (refreshed from chain on opening, its proposals
// synced every 30 s), the refresh before a signer change, and cancelling through the shared
// queue. Everything runs on the app loop.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/chain_adapter.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/shared_queue.hpp"
#include "app/domain/vault.hpp"
#include "app/domain/vault_refresh.hpp"
#include "app/exchange/proposal_document.hpp"

namespace pv::exchange {
class RelayClient;
}

namespace pv::app {

class PersistedState;
class Tracer;
class NetworkServices;

inline constexpr const char* kNotLoaded = "Vaults are not loaded yet";
inline constexpr const char* kVaultNotFound = "Vault not found";

class VaultDesk {
 public:
  struct Options {
    std::chrono::milliseconds syncPeriod = std::chrono::seconds(30);
    domain::RefreshDelays onOpen = domain::refreshDelaysOnOpen();
    domain::RefreshDelays beforeSignerChange = domain::refreshDelaysBeforeSignerChange();
    domain::RefreshDelays afterSignerChange = domain::refreshDelaysAfterSignerChange();
  };
  // Tells the page: which vault's proposals are syncing, which vault's signers are being read,
  // and a failure it should show (a dictionary key with its parameters).
  struct Events {
    std::function<void(const std::optional<std::string>& vaultId, bool syncing)> sync;
    std::function<void(const std::optional<std::string>& vaultId)> refreshingSigners;
    std::function<void(std::string key, std::string param)> failure;
  };

  VaultDesk(asio::io_context& loop, PersistedState& state, domain::ChainAdapters& adapters,
            exchange::RelayClient& relay, NetworkServices& network, Tracer& trace, Events events,
            Options options);
  VaultDesk(asio::io_context& loop, PersistedState& state, domain::ChainAdapters& adapters,
            exchange::RelayClient& relay, NetworkServices& network, Tracer& trace, Events events)
      : VaultDesk(loop, state, adapters, relay, network, trace, std::move(events), Options{}) {}
  ~VaultDesk();
  VaultDesk(const VaultDesk&) = delete;
  VaultDesk& operator=(const VaultDesk&) = delete;

  // The stored lists to show. Both throw kNotLoaded before the document was read; an unreadable
  // document gives empty lists that live in memory only, and so does a stored list that does not
  // parse (its text stays as it is).
  std::vector<domain::Vault> vaults() const;
  domain::Vault vault(const std::string& id) const;  // kVaultNotFound
  // Every proposal of every vault, copies of one id collapsed into the first.
  std::vector<domain::Proposal> proposals() const;
  // The same lists to change and store again: a stored list that does not parse refuses, so a
  // change never writes over what could not be read.
  std::vector<domain::Vault> editableVaults() const;
  std::vector<domain::Proposal> editableProposals() const;
  void storeVaults(const std::vector<domain::Vault>& list);
  // Proposals of vaults no longer listed are left out: a pass or an import that ends after its
  // vault was removed does not bring them back.
  void storeProposals(const std::vector<domain::Proposal>& list);

  // Proposal list operations.
  void add(domain::Proposal proposal);  // duplicate ids refused (duplicateProposal)
  // Approval progress from the review: the proposal replaced, supersede applied; an executed
  // signer change re-reads its vault's signers.
  void recordProgress(domain::Proposal proposal);
  void discard(const std::string& proposalId);
  // A document a cosigner shared: verified, then merged into the stored copy of the same id or
  // put first. Returns the id.
  asio::awaitable<std::string> importDocument(std::string vaultId, std::string text);
  // The open cancel for the proposal's nonce from the shared queue, or a new one added. Returns
  // the cancel's id.
  asio::awaitable<std::string> cancel(std::string proposalId);
  // Builds and adds a signer change against the shared queue. Returns its id.
  asio::awaitable<std::string> proposeSignerChange(std::string vaultId,
                                                   domain::ChangeSignersAction action);

  // The vault page shown now (none: the list or another screen). A new one is remembered as
  // the last shown vault, refreshed from chain and synced until another is shown.
  void show(std::optional<std::string> vaultId);
  const std::optional<std::string>& shown() const { return shown_; }
  // Whether the shown vault's page is on screen (not behind Settings, Devices or the address
  // book): its proposals sync, and the signer-change dialog opens, only then.
  void setPageVisible(bool visible);
  // The vault shown last, while it is still listed.
  std::optional<std::string> lastShown() const;
  // Re-reads the vault's signers before the signer-change dialog. The refreshed vault when the
  // dialog should open: this is still the latest refresh and the vault is still shown. None
  // also while another such refresh runs. A failure throws the vaultRefreshFailed KeyedError.
  struct SignerChangeStart {
    std::optional<domain::Vault> vault;
    bool busy = false;
  };
  asio::awaitable<SignerChangeStart> prepareSignerChange(std::string vaultId);
  const std::optional<std::string>& refreshingSigners() const { return refreshingSigners_; }

  // "Sync now": one pass for the vault; while a pass runs, waits for it instead.
  asio::awaitable<void> syncNow(std::string vaultId);
  std::optional<std::string> syncing() const { return syncing_; }

  domain::LocalProposals localProposals();
  exchange::FindLocalToken findLocalToken(const std::string& networkId);
  domain::QueueProvider queueOf(domain::Vault vault);

 private:
  asio::awaitable<void> refreshOnOpen(domain::Vault vault);
  asio::awaitable<void> refreshAfterSignerChange(domain::Vault vault);
  void keepRefreshed(const domain::Vault& refreshed);
  asio::awaitable<void> syncLoop(std::uint64_t generation, std::string vaultId);
  asio::awaitable<void> runPass(std::string vaultId);
  void onStoredChange();
  std::string openSignature(const std::string& vaultId) const;

  // The last parse of each stored list, by its text: every change of the document reads them
  // again (views, the sync's check), mostly unchanged.
  template <typename T>
  struct Parsed {
    std::optional<std::string> text;
    std::vector<T> list;
  };
  mutable Parsed<domain::Vault> parsedVaults_;
  mutable Parsed<domain::Proposal> parsedProposals_;

  asio::io_context& loop_;
  PersistedState& state_;
  domain::ChainAdapters& adapters_;
  exchange::RelayClient& relay_;
  NetworkServices& network_;
  Tracer& trace_;
  Events events_;
  Options options_;
  domain::LatestRequestGuard guard_;
  std::optional<std::string> shown_;
  bool pageVisible_ = true;
  std::optional<std::string> refreshingSigners_;
  std::optional<std::string> syncing_;
  std::uint64_t generation_ = 0;
  bool kicked_ = false;
  std::string lastSignature_;
  asio::steady_timer syncTimer_;
  std::vector<std::shared_ptr<asio::steady_timer>> passWaiters_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<void> subscription_;
};

}  // namespace pv::app
