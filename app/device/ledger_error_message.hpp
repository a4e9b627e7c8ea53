#pragma once
// Every device or transport failure reaches the user as one message: a dictionary key with its
// parameters, or, when no rule knows the failure, its own (cut) text.

#include <exception>
#include <string>
#include <string_view>

#include "app/device/device_texts.hpp"
#include "app/domain/chain_family.hpp"
#include "base/keyed_error.hpp"

namespace pv::device {

struct UserMessage {
  std::string key;  // empty: `text` is shown as it is
  TextParams params;
  std::string text;  // the English text of the key, or the failure's own text

  KeyedError toError() const;
};

// Long hex runs become "0x…", base58 addresses "…" and decimal fractions "#", so that a status
// word inside an address, a hash or an amount is never mistaken for the device's answer.
std::string cleanErrorMessage(std::string_view message);

UserMessage ledgerErrorMessage(std::string_view message, domain::ChainFamily family);
UserMessage ledgerErrorMessage(const std::exception& error, domain::ChainFamily family);

}  // namespace pv::device
