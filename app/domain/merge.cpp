/*
 * Folds several copies of the same proposal into one, leaving the family-specific part to the
 * installed rules. mergeProposal checks the ids and picks the rules; the two list functions call
 * it for each pair and keep the copy they hold when it throws.
 */
#include "app/domain/merge.hpp"

#include <algorithm>
#include <unordered_map>

#include "app/domain/family_rules.hpp"
#include "app/domain/supersede.hpp"
#include "base/error.hpp"

namespace pv::domain {

Proposal mergeProposal(const Proposal& base, const Proposal& other) {
  if (base.id != other.id) throw Error(kCannotMergeDifferent);
  const auto family = familyOfVaultId(base.vaultId);
  // A vault id that names no family has no rules to ask, so the base is returned unchanged.
  if (!family) return base;
  return familyRules(*family)->merge(base, other);
}

std::vector<Proposal> mergeProposalLists(const std::vector<Proposal>& stored,
                                         const std::vector<Proposal>& synced) {
  std::unordered_map<std::string, const Proposal*> syncedById;
  // The first synced copy of an id wins. The pointers refer into `synced`, which stays untouched
  // throughout.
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
      // The first argument is the base, so this choice decides whose state is the starting point:
      // stored Executed against synced Pending keeps the stored copy as base, so a lagging sync
      // does not become the base for a finished proposal.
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
    // out.size() is the index the copy will have once pushed. An index is stored rather than a
    // pointer because `out` may reallocate as it grows.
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
