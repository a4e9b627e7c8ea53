/*
 * Names an action's kind, cancel being what remains after two tests.
 */
#include "app/domain/action.hpp"

namespace pv::domain {

std::string_view actionKind(const Action& action) {
  if (isTransfer(action)) return kTransferKind;
  if (isSignerChange(action)) return kChangeSignersKind;
  return kCancelKind;
}

}  // namespace pv::domain
