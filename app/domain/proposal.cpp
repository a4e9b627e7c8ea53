/*
 * Maps proposal states to their fixed texts and back, with stateText as the single table that both
 * directions use.
 */
#include "app/domain/proposal.hpp"

#include "base/error.hpp"

namespace pv::domain {

std::string_view stateText(ProposalState state) {
  switch (state) {
    case ProposalState::Pending:
      return "pending";
    case ProposalState::Executable:
      return "executable";
    case ProposalState::Executed:
      return "executed";
    case ProposalState::Rejected:
      return "rejected";
  }
  return "pending";
}

ProposalState stateFromText(std::string_view text) {
  // Searching through stateText means a new state needs its text there and a place in this list.
  for (auto s : {ProposalState::Pending, ProposalState::Executable, ProposalState::Executed,
                 ProposalState::Rejected})
    if (stateText(s) == text) return s;
  // Quotes at most 40 bytes of the unknown text, so a huge input cannot swell the message.
  throw Error("unknown proposal state \"" + std::string(text.substr(0, 40)) + "\"");
}

}  // namespace pv::domain
