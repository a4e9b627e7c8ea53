#include "app/domain/merge.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/domain/chain_family.hpp"
#include "app/domain/supersede.hpp"
#include "base/error.hpp"

namespace pv::domain {
namespace {

using Json = nlohmann::ordered_json;

Proposal mergeSafe(const Proposal& a, const Proposal& b) {
  Proposal out = a;
  for (const auto& theirs : b.approvals) {
    auto mine = std::find_if(out.approvals.begin(), out.approvals.end(), [&](const Approval& x) {
      return sameAddress(kEvm, x.signer, theirs.signer);
    });
    if (mine == out.approvals.end())
      out.approvals.push_back(theirs);
    else if (!mine->signature && theirs.signature)
      mine->signature = theirs.signature;
  }
  return out;
}

Json backendRefJson(const Proposal& p) {
  try {
    Json ref = Json::parse(p.backendRef);
    if (ref.is_object()) return ref;
  } catch (const nlohmann::json::exception&) {
  }
  throw Error("Proposal " + p.id.substr(0, 80) + " has an unreadable backendRef");
}

const Json& member(const Json& object, const char* name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

Proposal mergeTron(const Proposal& a, const Proposal& b) {
  Json refA = backendRefJson(a);
  Json refB = backendRefJson(b);
  const Json& txA = member(refA, "tx");
  const Json& txB = member(refB, "tx");
  // Exact comparison: hex that differs only in letter case is still another byte string as far
  // as anyone checking the document is concerned.
  if (member(txA, "raw_data_hex") != member(txB, "raw_data_hex"))
    throw Error(kDifferentTransaction);

  Json signatures = Json::array();
  auto addSignatures = [&](const Json& list) {
    if (!list.is_array()) return;
    for (const auto& s : list)
      if (std::find(signatures.begin(), signatures.end(), s) == signatures.end())
        signatures.push_back(s);
  };
  addSignatures(member(txA, "signature"));
  addSignatures(member(txB, "signature"));

  Proposal out = a;
  for (const auto& theirs : b.approvals) {
    bool present = std::any_of(out.approvals.begin(), out.approvals.end(),
                               [&](const Approval& x) { return x.signer == theirs.signer; });
    if (!present) out.approvals.push_back(theirs);
  }
  if (!refA["tx"].is_object()) refA["tx"] = Json::object();
  refA["tx"]["signature"] = std::move(signatures);
  out.backendRef = refA.dump();
  return out;
}

}  // namespace

Proposal mergeProposal(const Proposal& base, const Proposal& other) {
  if (base.id != other.id) throw Error(kCannotMergeDifferent);
  std::string_view family = familyOfVaultId(base.vaultId);
  if (family == kEvm) return mergeSafe(base, other);
  if (family == kTron) return mergeTron(base, other);
  return base;
}

std::vector<Proposal> mergeProposalLists(const std::vector<Proposal>& stored,
                                         const std::vector<Proposal>& synced) {
  std::unordered_map<std::string, const Proposal*> syncedById;
  for (const auto& y : synced) syncedById.try_emplace(y.id, &y);

  std::vector<Proposal> out;
  out.reserve(stored.size() + synced.size());
  for (const auto& s : stored) {
    auto it = syncedById.find(s.id);
    if (it == syncedById.end()) {
      out.push_back(s);
      continue;
    }
    const Proposal& y = *it->second;
    try {
      bool keepExecuted = s.state == ProposalState::Executed && y.state != ProposalState::Executed;
      out.push_back(keepExecuted ? mergeProposal(s, y) : mergeProposal(y, s));
    } catch (const Error&) {
      out.push_back(s);  // a copy that does not merge never replaces the one held
    }
  }
  std::unordered_map<std::string, bool> storedIds;
  for (const auto& s : stored) storedIds.emplace(s.id, true);
  for (const auto& y : synced)
    if (!storedIds.count(y.id)) out.push_back(y);
  return supersede(std::move(out));
}

std::vector<Proposal> collapseDuplicateProposals(const std::vector<Proposal>& proposals) {
  std::vector<Proposal> out;
  std::unordered_map<std::string, std::size_t> firstAt;
  for (const auto& p : proposals) {
    auto [it, fresh] = firstAt.try_emplace(p.id, out.size());
    if (fresh) {
      out.push_back(p);
      continue;
    }
    try {
      out[it->second] = mergeProposal(out[it->second], p);
    } catch (const Error&) {
      // The first copy stays as it is: a copy that does not merge never replaces the one held.
    }
  }
  return out;
}

}  // namespace pv::domain
