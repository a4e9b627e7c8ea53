/*
 * Adds, replaces, removes and counts proposals in a list. The editing functions take the list by
 * value, change that copy and return it, so a caller has to keep the result and can move its list
 * in to spare a copy. Ids identify proposals across all vaults, and new entries go to the front.
 */
#include "app/domain/proposal_list.hpp"

#include <algorithm>

#include "app/domain/supersede.hpp"
#include "base/keyed_error.hpp"

namespace pv::domain {

std::vector<Proposal> addProposal(std::vector<Proposal> list, Proposal proposal) {
  bool exists =
      std::any_of(list.begin(), list.end(), [&](const Proposal& p) { return p.id == proposal.id; });
  // Thrown before the insert, and the id alone decides: equal contents under another id are
  // accepted.
  if (exists) throw KeyedError(kDuplicateProposalKey, {}, kDuplicateProposalText);
  list.insert(list.begin(), std::move(proposal));
  return list;
}

std::vector<Proposal> putProposal(std::vector<Proposal> list, Proposal proposal) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Proposal& p) { return p.id == proposal.id; });
  // A match is overwritten where it stands, so an update keeps its position in the list. The move
  // has to come after the search, whose predicate reads proposal.id.
  if (it != list.end())
    *it = std::move(proposal);
  else
    list.insert(list.begin(), std::move(proposal));
  return list;
}

std::vector<Proposal> replaceProposal(std::vector<Proposal> list, Proposal proposal) {
  // The new version goes in first, so supersede works on a list that already holds the updated
  // state.
  return supersede(putProposal(std::move(list), std::move(proposal)));
}

std::vector<Proposal> discardProposal(std::vector<Proposal> list, const std::string& id) {
  // An unknown id removes nothing and returns the list unchanged, without an error.
  std::erase_if(list, [&](const Proposal& p) { return p.id == id; });
  return list;
}

std::vector<Proposal> removeVaultProposals(std::vector<Proposal> list, const std::string& vaultId) {
  std::erase_if(list, [&](const Proposal& p) { return p.vaultId == vaultId; });
  return list;
}

std::size_t openProposalCount(const std::vector<Proposal>& list) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), isOpen));
}

std::size_t openProposalCount(const std::vector<Proposal>& list, const std::string& vaultId) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const Proposal& p) {
    return p.vaultId == vaultId && isOpen(p);
  }));
}

}  // namespace pv::domain
