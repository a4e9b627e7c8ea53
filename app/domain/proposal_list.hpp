#pragma once
// The operations on the device's proposal list (every proposal of every vault). Each returns
// the new whole list; the shell stores and saves it.

#include <cstddef>
#include <string>
#include <vector>

#include "app/domain/proposal.hpp"

namespace pv::domain {

inline constexpr const char* kDuplicateProposalKey = "duplicateProposal";
inline constexpr const char* kDuplicateProposalText =
    "An identical proposal is already waiting for approval. Approve that one, or change the "
    "amount or recipient.";

// A new proposal goes first. An id already in the list is refused with a KeyedError
// (duplicateProposal) and nothing changes.
std::vector<Proposal> addProposal(std::vector<Proposal> list, Proposal proposal);

// Replaces the proposal with the same id, or puts it first when there is none (an imported
// proposal).
std::vector<Proposal> putProposal(std::vector<Proposal> list, Proposal proposal);

// putProposal, then supersede: the update after an approval, rejection or execution here.
std::vector<Proposal> replaceProposal(std::vector<Proposal> list, Proposal proposal);

// Local removal only ("Discard").
std::vector<Proposal> discardProposal(std::vector<Proposal> list, const std::string& id);

// Removing a vault takes its proposals with it.
std::vector<Proposal> removeVaultProposals(std::vector<Proposal> list, const std::string& vaultId);

std::size_t openProposalCount(const std::vector<Proposal>& list);
std::size_t openProposalCount(const std::vector<Proposal>& list, const std::string& vaultId);

}  // namespace pv::domain
