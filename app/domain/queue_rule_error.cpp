/*
 * Turns a queue rule into an error that carries both an English message and a dictionary key. The
 * two static lookups supply the texts, the constructor passes them to KeyedError, and the kind is
 * kept so that callers can branch on it. A new rule needs a case in both lookups.
 */
#include "app/domain/queue_rule_error.hpp"

#include <string>

namespace pv::domain {

std::string_view QueueRuleError::messageOf(QueueRule kind) {
  switch (kind) {
    case QueueRule::SignerChangeQueued:
      return "A signer change is pending; resolve it before creating another proposal";
    case QueueRule::OpenProposalsBeforeSignerChange:
      return "Resolve every open proposal before changing signers";
    case QueueRule::CompetingSignerChange:
      return "Another signer change takes priority; resolve that proposal first";
    case QueueRule::ProposalQueueUnavailable:
      return "The shared proposal queue could not be verified; try again when sync is available";
    case QueueRule::QueueGap:
      return "A signer change must queue after every pending proposal; fill the gap first";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when an enumerator is not handled.
  return {};
}

std::string_view QueueRuleError::keyOf(QueueRule kind) {
  switch (kind) {
    case QueueRule::SignerChangeQueued:
      return "signerChangeQueued";
    case QueueRule::OpenProposalsBeforeSignerChange:
      return "openProposalsBeforeSignerChange";
    case QueueRule::CompetingSignerChange:
      return "competingSignerChange";
    case QueueRule::ProposalQueueUnavailable:
      return "proposalQueueUnavailable";
    case QueueRule::QueueGap:
      return "queueGap";
  }
  return {};
}

// The base is built before kind_, so the lookups are static and take the parameter; reading kind_
// at that point would be too early.
QueueRuleError::QueueRuleError(QueueRule kind)
    : KeyedError(std::string(keyOf(kind)), {}, std::string(messageOf(kind)), "QueueRuleError"),
      kind_(kind) {}

}  // namespace pv::domain
