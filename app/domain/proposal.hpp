#pragma once
// One multisig transaction of one vault, from creation to execution or rejection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/action.hpp"

namespace pv::domain {

enum class ProposalState { Pending, Executable, Executed, Rejected };

std::string_view stateText(ProposalState state);
// Throws pv::Error for anything but the four state texts.
ProposalState stateFromText(std::string_view text);

struct Approval {
  std::string signer;
  std::int64_t at = 0;                   // ms since the epoch
  std::optional<std::string> signature;  // Safe: 0x + 130 hex digits; may be missing on a copy
  std::optional<std::string> txRef;      // TRON and Solana
  friend bool operator==(const Approval&, const Approval&) = default;
};

struct Proposal {
  std::string id;
  std::string vaultId;
  Action action;
  ProposalState state = ProposalState::Pending;
  std::vector<Approval> approvals;  // at most one per signer, in recording order
  std::string createdBy;            // always empty; kept for the record format
  std::int64_t createdAt = 0;       // ms since the epoch, on the creating device
  std::string backendRef;           // the adapter's JSON text, opaque to the rest
  std::optional<std::string> executedTxRef;
  friend bool operator==(const Proposal&, const Proposal&) = default;
};

inline bool isOpen(const Proposal& p) {
  return p.state == ProposalState::Pending || p.state == ProposalState::Executable;
}

}  // namespace pv::domain
