/*
 * Turns vaults and their proposals into the lists the page shows, and registers the proposal
 * operations. proposalsView splits each vault's proposals into an open queue and a history, orders
 * both, and has rowView write each row as JSON. The operations read their arguments, leave the
 * work to the VaultDesk and answer with an id, a small object or null. Errors they throw reach the
 * page through PageApi's error reply. The desk and network services are captured by reference and
 * must outlive the registered handlers.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/chain/network_services.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/cancel.hpp"
#include "app/domain/display_state.hpp"
#include "app/domain/queue_info.hpp"
#include "app/exchange/proposal_document.hpp"
#include "app/flows/vault_desk.hpp"
#include "base/error.hpp"

namespace pv::api {

using nlohmann::json;
using domain::Proposal;
using domain::ProposalState;

namespace {

// Decimal texts compared as numbers.
bool nonceLess(const std::string& a, const std::string& b) {
  // Without leading zeros the shorter number is the smaller: "9" comes before "10", which plain
  // text order would reverse.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Points into the caller's proposal list, which must stay unchanged while rows exist. On a Safe
// the queue info is also absent when it could not be worked out.
struct Row {
  const Proposal* proposal;
  std::optional<domain::QueueInfo> queue;  // Safe only
};

// Fields that do not apply are left out, not sent as null. The whole proposal list is needed to
// tell a cancelled Safe proposal from a superseded one.
json rowView(const Row& row, const domain::Vault& vault, const std::vector<Proposal>& all,
             const domain::NetworkTable& networks) {
  const Proposal& p = *row.proposal;
  json v;
  v["id"] = p.id;
  v["vaultId"] = p.vaultId;
  v["chain"] = vault.chain;
  v["kind"] = std::string(domain::actionKind(p.action));
  if (const auto* t = std::get_if<domain::TransferAction>(&p.action)) {
    v["amount"] = domain::formatAmount(t->amount.raw, t->amount.token.decimals);
    v["symbol"] = t->amount.token.symbol;
    v["unverified"] = t->amount.token.unverified.value_or(false);
    v["recipient"] = t->recipient;
  } else if (const auto* c = std::get_if<domain::CancelAction>(&p.action)) {
    v["cancelNonce"] = c->nonce;
  }
  v["state"] = std::string(domain::stateText(p.state));
  // The stored state and the one derived from the vault are both sent. Sharing below follows the
  // derived state; the history status follows the stored one.
  const auto shown = domain::displayState(vault, p);
  v["displayState"] = std::string(domain::stateText(shown));
  v["approvals"] = p.approvals.size();
  v["threshold"] = vault.threshold;
  v["createdAt"] = p.createdAt;
  const bool safe = vault.chain == "evm";
  const bool open = domain::isOpen(p);
  if (row.queue) {
    v["nonce"] = row.queue->nonce;
    // A closed proposal keeps its nonce, but conflict and waiting only matter while it is open.
    if (open) {
      v["conflict"] = row.queue->conflict;
      if (row.queue->waitingFor) v["waitingFor"] = *row.queue->waitingFor;
    }
  }
  // Off Safe, being open is enough. On Safe the queue info must also allow it, so an open record
  // without queue info is not discardable.
  v["discardable"] = open && (!safe || (row.queue && row.queue->discardable));
  v["shareable"] = vault.chain == "tron" && shown == ProposalState::Pending;
  if (p.state == ProposalState::Executed) {
    v["historyStatus"] = "executed";
  } else if (p.state == ProposalState::Rejected) {
    // Only a Safe distinguishes the last two outcomes: cancelled when isCancelledByNonce finds it
    // so among all proposals, otherwise superseded.
    if (!safe) v["historyStatus"] = "rejected";
    else if (domain::isCancelledByNonce(p, all)) v["historyStatus"] = "cancelled";
    else v["historyStatus"] = "superseded";
  }
  // A link needs both a transaction reference and a known network; without either the row goes out
  // with no link.
  if (p.executedTxRef) {
    if (const auto* network = networks.find(vault.chain, vault.networkId))
      v["explorerUrl"] = network->explorerTxUrl(*p.executedTxRef);
  }
  return v;
}

}  // namespace

// Each listed vault gets an entry, even with no proposals. Proposals of a vault not in the list
// appear nowhere and are not in openTotal.
json proposalsView(const std::vector<domain::Vault>& vaults, const std::vector<Proposal>& all,
                   const domain::NetworkTable& networks) {
  json byVault = json::object();
  std::size_t openTotal = 0;
  for (const auto& vault : vaults) {
    std::vector<Row> queue, history;
    for (const auto& p : all) {
      if (p.vaultId != vault.id) continue;
      Row row{&p, std::nullopt};
      if (vault.chain == "evm") {
        try {
          row.queue = domain::queueInfo(p, all);
        } catch (const std::exception&) {
          // a Safe record without a nonce still shows, only without its place in the queue
        }
      }
      (domain::isOpen(p) ? queue : history).push_back(row);
    }
    if (vault.chain == "evm") {
      std::stable_sort(queue.begin(), queue.end(), [](const Row& a, const Row& b) {
        // Rows with a nonce come first, lowest leading. Two rows without one compare equal, and
        // the stable sort leaves them in stored order.
        if (!a.queue || !b.queue) return a.queue.has_value() && !b.queue.has_value();
        return nonceLess(a.queue->nonce, b.queue->nonce);
      });
      std::stable_sort(history.begin(), history.end(), [](const Row& a, const Row& b) {
        const std::string na = a.queue ? a.queue->nonce : "", nb = b.queue ? b.queue->nonce : "";
        // The operands are swapped to put the highest nonce first: 12 before 9. Proposals sharing
        // a nonce fall through to the creation time, newest first.
        if (na != nb) return nonceLess(nb, na);
        return a.proposal->createdAt > b.proposal->createdAt;
      });
    } else {
      // Only the history is sorted here; the open queue of other chains keeps its stored order.
      std::stable_sort(history.begin(), history.end(), [](const Row& a, const Row& b) {
        return a.proposal->createdAt > b.proposal->createdAt;
      });
    }
    json entry;
    entry["open"] = queue.size();
    entry["queue"] = json::array();
    entry["history"] = json::array();
    for (const auto& r : queue) entry["queue"].push_back(rowView(r, vault, all, networks));
    for (const auto& r : history) entry["history"].push_back(rowView(r, vault, all, networks));
    openTotal += queue.size();
    // A JSON object keyed by vault id does not keep the order of the vaults passed in.
    byVault[vault.id] = std::move(entry);
  }
  return {{"openTotal", openTotal}, {"vaults", std::move(byVault)}};
}

void registerProposalOperations(PageApi& api, app::VaultDesk& desk, app::NetworkServices& network) {
  api.add("proposals.list", {}, [&desk, &network](json) -> asio::awaitable<json> {
    co_return proposalsView(desk.vaults(), desk.proposals(), network.networks());
  });

  api.add("proposals.discard", {{"id", ArgType::Text}}, [&desk](json a) -> asio::awaitable<json> {
    desk.discard(a["id"].get<std::string>());
    co_return nullptr;
  });

  // The document to hand to cosigners.
  api.add("proposals.export", {{"id", ArgType::Text}}, [&desk](json a) -> asio::awaitable<json> {
    const auto id = a["id"].get<std::string>();
    for (const auto& p : desk.proposals())
      if (p.id == id) {
        const auto vault = desk.vault(p.vaultId);
        co_return json{{"document", exchange::serializeProposalDocument(p)},
                       {"approvals", p.approvals.size()},
                       {"threshold", vault.threshold}};
      }
    // Reached only when no proposal has the id; a match returns from inside the loop.
    throw Error("Proposal not found");
  });

  api.add("proposals.import", {{"vaultId", ArgType::Text}, {"text", ArgType::Text}},
          [&desk](json a) -> asio::awaitable<json> {
            auto vaultId = a["vaultId"].get<std::string>();
            auto text = a["text"].get<std::string>();
            auto id = co_await desk.importDocument(std::move(vaultId), std::move(text));
            co_return json{{"id", id}};
          });

  api.add("proposals.sync", {{"vaultId", ArgType::Text}}, [&desk](json a) -> asio::awaitable<json> {
    auto vaultId = a["vaultId"].get<std::string>();
    // The page gets its answer only once syncNow completes, not when it starts.
    co_await desk.syncNow(std::move(vaultId));
    co_return nullptr;
  });

  // What state.sync last said, for a page that starts while a pass runs.
  api.add("proposals.syncState", {}, [&desk](json) -> asio::awaitable<json> {
    // One optional drives both fields, so vaultId is null exactly when syncing is false.
    const auto vaultId = desk.syncing();
    co_return json{{"vaultId", vaultId ? json(*vaultId) : json(nullptr)}, {"syncing", vaultId.has_value()}};
  });

  api.add("proposals.cancel", {{"id", ArgType::Text}}, [&desk](json a) -> asio::awaitable<json> {
    auto target = a["id"].get<std::string>();
    auto id = co_await desk.cancel(std::move(target));
    co_return json{{"id", id}};
  });

  // add: one signer joins; remove: one leaves; threshold: only the threshold moves.
  api.add("proposals.signerChange",
          {{"vaultId", ArgType::Text},
           {"operation", ArgType::Text},
           {"address", ArgType::OptionalText},
           {"remove", ArgType::OptionalText},
           {"newThreshold", ArgType::Number}},
          [&desk](json a) -> asio::awaitable<json> {
            const auto vault = desk.vault(a["vaultId"].get<std::string>());
            const auto operation = a["operation"].get<std::string>();
            // Optional text may be missing, null or a string; the first two both read as empty.
            const auto text = [&a](const char* key) {
              return a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
            };
            domain::ChangeSignersAction action;
            // Becomes the number of signers after the change, which bounds the threshold below:
            // removing one of 3 leaves 1 to 2 as valid thresholds.
            int signers = static_cast<int>(vault.signers.size());
            if (operation == "add") {
              auto address = text("address");
              const auto from = address.find_first_not_of(" \t\n");
              if (from == std::string::npos) throw Error("Enter the new signer's address");
              // Trims both ends: in "  abcd " the first kept index is 2 and the last 5, giving 5 -
              // 2 + 1 = 4 characters.
              address = address.substr(from, address.find_last_not_of(" \t\n") - from + 1);
              action.add.push_back({address});
              ++signers;
            } else if (operation == "remove") {
              const auto address = text("remove");
              // Compared character by character with the stored signers, with no trimming as there
              // is for an added address.
              const bool present = std::any_of(vault.signers.begin(), vault.signers.end(),
                                               [&](const auto& s) { return s.address == address; });
              if (!present) throw Error("That address is not a signer of this vault");
              if (signers <= 1) throw Error("The only signer cannot be removed");
              action.remove.push_back(address);
              --signers;
            } else if (operation != "threshold") {
              throw Error("operation must be \"add\", \"remove\" or \"threshold\"");
            }
            // Read as a double because Number admits fractions; reading an int would turn 2.5 into
            // 2 unnoticed.
            const double wanted = a["newThreshold"].get<double>();
            if (wanted != static_cast<int>(wanted) || wanted < 1 || wanted > signers)
              throw Error("The threshold must be between 1 and " + std::to_string(signers));
            action.newThreshold = static_cast<int>(wanted);
            // Adding or removing a signer may keep the threshold, but a threshold change that
            // changes nothing is refused.
            if (operation == "threshold" && action.newThreshold == vault.threshold)
              throw Error("The threshold is unchanged");
            auto id = co_await desk.proposeSignerChange(vault.id, std::move(action));
            co_return json{{"id", id}};
          });
}

}  // namespace pv::api
