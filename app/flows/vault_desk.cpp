/*
 * Edits the stored vault and proposal lists and keeps the shown vault in step with chain and
 * relay. An edit reads a list through editableVaults or editableProposals, changes the copy with a
 * domain function and writes it back through storeVaults or storeProposals. show and
 * setPageVisible start syncLoop and raise generation_, which ends an older loop; runPass uses
 * syncing_ to let one pass run at a time. onStoredChange compares the open proposals with
 * lastSignature_ and cuts the loop's wait short. The refresh and sync coroutines hold a copy of
 * alive_ and test it after a wait, before they touch members again.
 */
#include "app/flows/vault_desk.hpp"

#include <cstdio>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "app/chain/network_services.hpp"
#include "app/core/persisted_state.hpp"
#include "app/core/trace.hpp"
#include "app/domain/cancel.hpp"
#include "app/domain/merge.hpp"
#include "app/domain/proposal_json.hpp"
#include "app/domain/proposal_list.hpp"
#include "app/domain/registry_tokens.hpp"
#include "app/domain/vault_json.hpp"
#include "app/domain/vault_list.hpp"
#include "app/exchange/relay_client.hpp"
#include "app/flows/proposal_sync.hpp"
#include "base/error.hpp"
#include "base/keyed_error.hpp"

namespace pv::app {

using domain::Proposal;
using domain::Vault;

namespace {

// Names the same failure in two ways: the event after a signer change and the KeyedError before
// one.
constexpr const char* kRefreshFailedKey = "vaultRefreshFailed";
constexpr const char* kRefreshFailedText = "Could not refresh the vault's signers from chain: ";

// Without a newline find gives npos and the whole text is kept; "timeout\nat call" becomes
// "timeout".
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

VaultDesk::VaultDesk(asio::io_context& loop, PersistedState& state, domain::ChainAdapters& adapters,
                     exchange::RelayClient& relay, NetworkServices& network, Tracer& trace,
                     Events events, Options options)
    : loop_(loop),
      state_(state),
      adapters_(adapters),
      relay_(relay),
      network_(network),
      trace_(trace),
      events_(std::move(events)),
      options_(std::move(options)),
      syncTimer_(loop) {
  // Subscribed last, when the members the callback uses exist. It holds a plain this;
  // subscription_ is declared last and so is the first member released.
  subscription_ = state_.onChange([this] { onStoredChange(); });
}

VaultDesk::~VaultDesk() {
  *alive_ = false;
  // The cancelled wait resumes later from the io_context, where syncLoop tests its alive copy
  // before it reads generation_.
  syncTimer_.cancel();
}

namespace {

constexpr const char* kUnreadableList = "The stored %s could not be read; nothing was changed";

std::string unreadableList(const char* what) {
  // snprintf would cut at 127 characters; both list names used here stay well below that.
  char text[128];
  std::snprintf(text, sizeof text, kUnreadableList, what);
  return text;
}

}  // namespace

std::vector<Vault> VaultDesk::vaults() const {
  try {
    return editableVaults();
  } catch (const Error&) {
    // settled() tells the two cases apart: before loading the error goes on to the caller,
    // afterwards the view shows no vaults.
    if (!state_.settled()) throw;
    return {};
  }
}

// Returns a copy. With an unreadable list vaults() is empty, so that case also ends in
// kVaultNotFound.
Vault VaultDesk::vault(const std::string& id) const {
  for (auto& v : vaults())
    if (v.id == id) return v;
  throw Error(kVaultNotFound);
}

std::vector<Proposal> VaultDesk::proposals() const {
  try {
    return editableProposals();
  } catch (const Error&) {
    if (!state_.settled()) throw;
    return {};
  }
}

std::vector<Vault> VaultDesk::editableVaults() const {
  if (!state_.settled()) throw Error(kNotLoaded);
  auto text = state_.read(keys::kVaults);
  // Nothing stored yet is a valid empty list, not an error, so a first entry can be added.
  if (!text) return {};
  // The cached text starts unset, so the first read always parses.
  if (parsedVaults_.text == text) return parsedVaults_.list;
  try {
    parsedVaults_.list = domain::vaultsFromJsonText(*text);
    // Set only after the parse succeeded: a throwing parse leaves the former text and list as a
    // matching pair.
    parsedVaults_.text = std::move(text);
    return parsedVaults_.list;
  } catch (const std::exception& e) {
    trace_(std::string("stored vault list unreadable: ") + e.what());
    throw Error(unreadableList("vault list"));
  }
}

std::vector<Proposal> VaultDesk::editableProposals() const {
  if (!state_.settled()) throw Error(kNotLoaded);
  auto text = state_.read(keys::kProposals);
  if (!text) return {};
  if (parsedProposals_.text == text) return parsedProposals_.list;
  try {
    // Collapsed before it is cached, so an edit based on this list also stores it without the
    // duplicates.
    parsedProposals_.list = domain::collapseDuplicateProposals(domain::proposalsFromJsonText(*text));
    parsedProposals_.text = std::move(text);
    return parsedProposals_.list;
  } catch (const std::exception& e) {
    trace_(std::string("stored proposal list unreadable: ") + e.what());
    throw Error(unreadableList("proposal list"));
  }
}

// Writes without comparing; keepRefreshed checks for a real change itself before it calls this.
void VaultDesk::storeVaults(const std::vector<Vault>& list) {
  state_.write(keys::kVaults, domain::vaultsToJsonText(list));
}

void VaultDesk::storeProposals(const std::vector<Proposal>& list) {
  std::set<std::string> listed;
  // Must be the editable list, which throws when unreadable. vaults() would give an empty list
  // there, and every proposal would be dropped as belonging to no vault.
  for (const auto& v : editableVaults()) listed.insert(v.id);
  std::vector<Proposal> kept;
  for (const auto& p : list)
    if (listed.count(p.vaultId)) kept.push_back(p);
  const auto text = domain::proposalsToJsonText(kept);
  // Compared as text, so a sync pass that changed nothing causes no write.
  if (state_.read(keys::kProposals) != text) state_.write(keys::kProposals, text);
}

void VaultDesk::add(Proposal proposal) {
  // Reads the list at the moment of adding, so callers that awaited the chain before do not
  // overwrite newer changes.
  storeProposals(domain::addProposal(editableProposals(), std::move(proposal)));
}

void VaultDesk::recordProgress(Proposal proposal) {
  const bool refresh = proposal.state == domain::ProposalState::Executed &&
                       domain::isSignerChange(proposal.action);
  // Taken, like refresh, before the proposal is moved into the list.
  const auto vaultId = proposal.vaultId;
  storeProposals(domain::replaceProposal(editableProposals(), std::move(proposal)));
  if (!refresh) return;
  // The re-read runs detached: recordProgress returns at once, and a failure arrives later through
  // events_.failure.
  for (auto& v : vaults())
    if (v.id == vaultId)
      asio::co_spawn(loop_, refreshAfterSignerChange(std::move(v)), asio::detached);
}

void VaultDesk::discard(const std::string& proposalId) {
  auto list = editableProposals();
  const auto before = list.size();
  list = domain::discardProposal(std::move(list), proposalId);
  // An unchanged size means no proposal had this id; nothing is stored then.
  if (list.size() == before) throw Error("Proposal not found");
  storeProposals(list);
}

asio::awaitable<std::string> VaultDesk::importDocument(std::string vaultId, std::string text) {
  // An unknown vault throws here, before the document is parsed or the chain asked.
  auto v = vault(vaultId);
  auto lookup = findLocalToken(v.networkId);
  auto imported = co_await exchange::importProposalDocument(std::move(text), v, lookup, adapters_);
  auto list = editableProposals();  // read again: the list may have changed while the chain answered
  for (const auto& stored : list)
    if (stored.id == imported.id) {
      imported = domain::mergeProposal(stored, imported);
      break;
    }
  // Copied first, since imported is moved away on the next line.
  const auto id = imported.id;
  storeProposals(domain::putProposal(std::move(list), std::move(imported)));
  co_return id;
}

asio::awaitable<std::string> VaultDesk::cancel(std::string proposalId) {
  std::optional<Proposal> target;
  for (auto& p : proposals())
    if (p.id == proposalId) target = std::move(p);
  if (!target) throw Error("Proposal not found");
  auto v = vault(target->vaultId);
  auto& adapter = adapters_.adapterFor(v.chain);
  domain::CancelOffer offer;
  try {
    auto queue = queueOf(v);
    offer = co_await domain::offerCancel(v, *target, adapter, queue);
  } catch (const KeyedError&) {
    // Must stand before the general handler, which would reduce the error to a plain text and lose
    // its key and params.
    throw;
  } catch (const std::exception& e) {
    throw Error(firstLine(e.what()));
  }
  // An offer that was not created names a cancel already in the queue, so only its id is returned.
  if (offer.created) add(offer.proposal);
  co_return offer.proposal.id;
}

asio::awaitable<std::string> VaultDesk::proposeSignerChange(std::string vaultId,
                                                            domain::ChangeSignersAction action) {
  auto v = vault(vaultId);
  auto& adapter = adapters_.adapterFor(v.chain);
  Proposal built;
  try {
    // Held in a local because the awaitable it returns reads the provider's captures while it
    // runs.
    auto provider = queueOf(v);
    auto queue = co_await provider();
    built = co_await adapter.buildProposal(v, action, std::move(queue));
  } catch (const KeyedError&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(firstLine(e.what()));
  }
  add(built);
  co_return built.id;
}

void VaultDesk::setPageVisible(bool visible) {
  if (pageVisible_ == visible) return;
  pageVisible_ = visible;
  // Raised before the timer is cancelled: the old loop wakes, finds another generation and ends.
  // If it is in mid-pass, it ends after that pass.
  ++generation_;
  syncTimer_.cancel();
  if (visible && shown_) {
    // Taken before the loop starts: changes up to now are covered by its first pass and need no
    // kick.
    lastSignature_ = openSignature(*shown_);
    asio::co_spawn(loop_, syncLoop(generation_, *shown_), asio::detached);
  }
}

void VaultDesk::show(std::optional<std::string> vaultId) {
  std::optional<Vault> opened;
  // Looked up first, so an unknown id throws before the stored or shown vault changes.
  if (vaultId) opened = vault(*vaultId);
  const auto stored = state_.read(keys::kLastVault).value_or("");
  if (stored != vaultId.value_or("")) state_.write(keys::kLastVault, vaultId.value_or(""));
  // Showing the same vault again starts neither a second refresh nor a second loop.
  if (shown_ == vaultId) return;
  shown_ = std::move(vaultId);
  ++generation_;
  syncTimer_.cancel();
  if (!shown_) return;
  lastSignature_ = openSignature(*shown_);
  // opened is filled whenever shown_ holds a value, as both come from vaultId.
  asio::co_spawn(loop_, refreshOnOpen(std::move(*opened)), asio::detached);
  // On a hidden page only the refresh runs; setPageVisible starts the loop later.
  if (pageVisible_) asio::co_spawn(loop_, syncLoop(generation_, *shown_), asio::detached);
}

std::optional<std::string> VaultDesk::lastShown() const {
  const auto id = state_.read(keys::kLastVault);
  if (!id) return std::nullopt;
  for (const auto& v : vaults())
    if (v.id == *id) return id;
  return std::nullopt;
}

asio::awaitable<void> VaultDesk::refreshOnOpen(Vault v) {
  // The copy in the coroutine frame stays readable after the desk is destroyed, when alive_ itself
  // is gone.
  const auto alive = alive_;
  const auto id = v.id;
  try {
    auto& adapter = adapters_.adapterFor(v.chain);
    auto refreshed = co_await domain::refreshVault(guard_, adapter, std::move(v), options_.onOpen);
    if (!*alive) co_return;
    if (refreshed) keepRefreshed(*refreshed);
  } catch (const std::exception& e) {
    // Only traced: the page goes on showing the stored facts. The refresh after a signer change
    // reports its failure to the page as well.
    if (*alive) trace_("vault refresh on open failed " + id + ": " + e.what());
  }
}

asio::awaitable<void> VaultDesk::refreshAfterSignerChange(Vault v) {
  const auto alive = alive_;
  const auto id = v.id;
  try {
    auto& adapter = adapters_.adapterFor(v.chain);
    auto refreshed =
        co_await domain::refreshVault(guard_, adapter, std::move(v), options_.afterSignerChange);
    if (!*alive) co_return;
    if (refreshed) keepRefreshed(*refreshed);
  } catch (const std::exception& e) {
    if (!*alive) co_return;
    trace_("vault refresh after signer change failed " + id + ": " + e.what());
    if (events_.failure) events_.failure(kRefreshFailedKey, firstLine(e.what()));
  }
}

// The chain's facts replace the stored ones only while the vault is still listed.
void VaultDesk::keepRefreshed(const Vault& refreshed) {
  // Read after the chain answered, so edits made to the lists meanwhile are kept.
  auto list = editableVaults();
  for (const auto& v : list)
    if (v.id == refreshed.id) {
      if (v == refreshed) return;
      // The return must follow directly, because v refers into the list moved here.
      storeVaults(domain::replaceVault(std::move(list), refreshed.id, refreshed));
      return;
    }
}

asio::awaitable<VaultDesk::SignerChangeStart> VaultDesk::prepareSignerChange(std::string vaultId) {
  if (refreshingSigners_) co_return SignerChangeStart{.vault = std::nullopt, .busy = true};
  auto v = vault(vaultId);
  const auto alive = alive_;
  // Set after the lookup, so an unknown vault does not leave the desk marked busy.
  refreshingSigners_ = vaultId;
  if (events_.refreshingSigners) events_.refreshingSigners(refreshingSigners_);
  std::optional<Vault> refreshed;
  std::optional<std::string> failure;
  try {
    auto& adapter = adapters_.adapterFor(v.chain);
    refreshed = co_await domain::refreshVault(guard_, adapter, std::move(v),
                                              options_.beforeSignerChange);
  } catch (const std::exception& e) {
    // Kept instead of thrown on the spot, so the busy mark is cleared and the page told on success
    // and failure alike.
    failure = firstLine(e.what());
  }
  if (!*alive) co_return SignerChangeStart{};
  refreshingSigners_.reset();
  if (events_.refreshingSigners) events_.refreshingSigners(refreshingSigners_);
  if (failure) {
    trace_("vault refresh before signer change failed " + vaultId + ": " + *failure);
    throw KeyedError(kRefreshFailedKey, {{"e", *failure}}, kRefreshFailedText + *failure);
  }
  if (!refreshed) co_return SignerChangeStart{};
  // The new facts are stored even when the dialog will not open.
  keepRefreshed(*refreshed);
  // Another vault chosen, or another screen, meanwhile: no dialog for this vault.
  if (shown_ != vaultId || !pageVisible_) co_return SignerChangeStart{};
  co_return SignerChangeStart{.vault = std::move(refreshed)};
}

asio::awaitable<void> VaultDesk::syncNow(std::string vaultId) {
  // Called for its throw alone: runPass returns silently for a vault that is not listed.
  vault(vaultId);
  co_await runPass(std::move(vaultId));
}

asio::awaitable<void> VaultDesk::syncLoop(std::uint64_t generation, std::string vaultId) {
  const auto alive = alive_;
  while (*alive && generation == generation_) {
    // Cleared before the pass, not after it, or a change made while the pass runs would be lost.
    kicked_ = false;
    co_await runPass(vaultId);
    if (!*alive || generation != generation_) co_return;
    if (kicked_) continue;  // changed while the pass ran
    // The period counts from the end of a pass: with 30 s and a pass of 4 s, passes start 34 s
    // apart. The generation check above keeps an outdated loop from resetting the timer of the
    // newer one.
    syncTimer_.expires_after(options_.syncPeriod);
    asio::error_code ignored;
    // A cancel lands in ignored instead of throwing, and the loop condition decides whether to go
    // on.
    co_await syncTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> VaultDesk::runPass(std::string vaultId) {
  const auto alive = alive_;
  // One pass at a time: a caller for the vault being synced is served by the running pass; one
  // for another vault waits for it to end and then runs its own.
  while (syncing_) {
    // Noted before the wait, as syncing_ is cleared by the time the waiter wakes.
    const bool same = *syncing_ == vaultId;
    // The hour is only an upper bound; the ending pass cancels the timer. Several waiters can wake
    // together: if B and C waited for A and B resumes first, C finds syncing_ set again and waits
    // for B.
    auto waiter = std::make_shared<asio::steady_timer>(loop_, std::chrono::hours(1));
    passWaiters_.push_back(waiter);
    asio::error_code ignored;
    co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!*alive) co_return;
    if (same) co_return;
  }
  std::optional<Vault> v;
  for (auto& candidate : vaults())
    if (candidate.id == vaultId) v = std::move(candidate);
  // Looked up after the wait, so a vault removed meanwhile ends here, before syncing_ is set.
  if (!v) co_return;
  syncing_ = vaultId;
  if (events_.sync) events_.sync(syncing_, true);
  try {
    auto& adapter = adapters_.adapterFor(v->chain);
    auto local = localProposals();
    auto lookup = findLocalToken(v->networkId);
    co_await syncVaultProposals(*v, local, adapter, relay_, lookup);
  } catch (const std::exception& e) {
    if (*alive) trace_("proposal sync failed " + vaultId + ": " + e.what());
  }
  if (!*alive) co_return;
  // Cleared before the event and the wake-up, so both find the desk free.
  syncing_.reset();
  if (events_.sync) events_.sync(vaultId, false);
  for (auto& w : std::exchange(passWaiters_, {})) w->cancel();
}

// A changed set of open proposals or of their approval counts on the shown vault starts a pass
// at once, so new approvals reach the relay without waiting for the period.
void VaultDesk::onStoredChange() {
  if (!shown_ || !state_.settled()) return;
  auto now = openSignature(*shown_);
  if (now == lastSignature_) return;
  lastSignature_ = std::move(now);
  // Both are needed: the flag reaches a loop that is inside a pass, the cancel one that is waiting
  // on the timer.
  kicked_ = true;
  syncTimer_.cancel();
}

// Open proposals a with 2 approvals and b with none give "a/2;b/0;". Only the count enters, so
// other changes to a proposal start no pass.
std::string VaultDesk::openSignature(const std::string& vaultId) const {
  std::string out;
  try {
    for (const auto& p : proposals())
      if (p.vaultId == vaultId && domain::isOpen(p))
        out += p.id + "/" + std::to_string(p.approvals.size()) + ";";
  } catch (const std::exception&) {
  }
  return out;
}

domain::LocalProposals VaultDesk::localProposals() {
  // Reads the editable list, so an unreadable one stops the pass with an error instead of counting
  // as empty and being written over.
  return {.read = [this] { return editableProposals(); },
          .replace = [this](std::vector<Proposal> list) { storeProposals(list); }};
}

exchange::FindLocalToken VaultDesk::findLocalToken(const std::string& networkId) {
  return domain::trackedTokenLookup(networkId, network_.customTokens().list());
}

domain::QueueProvider VaultDesk::queueOf(Vault v) {
  // The lambda is a coroutine that reads this and v from its closure, so the provider must outlive
  // the awaitable it returns.
  return [this, v = std::move(v)]() -> asio::awaitable<std::vector<Proposal>> {
    auto& adapter = adapters_.adapterFor(v.chain);
    auto local = localProposals();
    auto pull = sharedQueuePull(relay_, findLocalToken(v.networkId));
    auto queue = co_await domain::sharedProposalQueue(v, adapter, local, pull);
    co_return queue;
  };
}

}  // namespace pv::app
