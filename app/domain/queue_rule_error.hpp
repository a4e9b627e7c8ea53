#pragma once
// Refusals of the queue rules. Each kind has its own message and dictionary key so screens can
// show the localised text instead of the message.

#include <string_view>

#include "base/keyed_error.hpp"

namespace pv::domain {

enum class QueueRule {
  SignerChangeQueued,               // signerChangeQueued
  OpenProposalsBeforeSignerChange,  // openProposalsBeforeSignerChange
  CompetingSignerChange,            // competingSignerChange
  ProposalQueueUnavailable,         // proposalQueueUnavailable (keeps the underlying cause)
  QueueGap,                         // queueGap
};

class QueueRuleError : public KeyedError {
 public:
  explicit QueueRuleError(QueueRule kind);
  QueueRule kind() const { return kind_; }

  static std::string_view messageOf(QueueRule kind);
  static std::string_view keyOf(QueueRule kind);

 private:
  QueueRule kind_;
};

}  // namespace pv::domain
