#pragma once
// The Proposal record's JSON form, as stored and as carried by the exchange document. Members
// are written in the record's order — id, vaultId, action, state, approvals, createdBy,
// createdAt, backendRef, then executedTxRef when set — and the amount's raw value in the
// tagged form {"__bigint": "<digits>"}.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/proposal.hpp"

namespace pv::domain {

nlohmann::ordered_json actionToJson(const Action& action);
Action actionFromJson(const nlohmann::ordered_json& value, const std::string& path = "action");

nlohmann::ordered_json approvalToJson(const Approval& approval);
Approval approvalFromJson(const nlohmann::ordered_json& value,
                          const std::string& path = "approval");

nlohmann::ordered_json proposalToJson(const Proposal& proposal);
// Throws pv::Error naming the member at fault. A transfer's raw amount must be a tagged
// integer; a plain JSON number is refused.
Proposal proposalFromJson(const nlohmann::ordered_json& value,
                          const std::string& path = "proposal");

std::string proposalToJsonText(const Proposal& proposal);
Proposal proposalFromJsonText(std::string_view text);

// The stored proposal list (every proposal of every vault).
std::string proposalsToJsonText(const std::vector<Proposal>& proposals);
std::vector<Proposal> proposalsFromJsonText(std::string_view text);

}  // namespace pv::domain
