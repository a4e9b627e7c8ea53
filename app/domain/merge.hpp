#pragma once
// Folding copies of one proposal together. A failing merge never loses data: callers keep the
// copy they already hold.

#include <vector>

#include "app/domain/proposal.hpp"

namespace pv::domain {

inline constexpr const char* kCannotMergeDifferent = "Cannot merge different proposals";
inline constexpr const char* kDifferentTransaction =
    "Imported proposal carries a different transaction (possible tampering)";

// `base` with what `other` adds: on a Safe the approvals of missing signers and missing
// signatures; on TRON the transaction signatures and approvals (the transactions must be
// byte-identical); elsewhere nothing. Throws pv::Error on different ids or TRON transactions.
Proposal mergeProposal(const Proposal& base, const Proposal& other);

// A stored list folded with a synced one: a stored executed copy stays the base against a
// synced copy that is not executed, otherwise the synced copy is; copies only in `synced` are
// appended; supersede runs last.
std::vector<Proposal> mergeProposalLists(const std::vector<Proposal>& stored,
                                         const std::vector<Proposal>& synced);

// The first copy of each id, with every later copy merged into it.
std::vector<Proposal> collapseDuplicateProposals(const std::vector<Proposal>& proposals);

}  // namespace pv::domain
