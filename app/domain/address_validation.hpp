#pragma once
// Checking an address a person typed or pasted, per chain family, with the reason shown when
// it is refused and the normal form kept when it is accepted.

#include <string>
#include <string_view>

namespace pv::domain {

struct AddressValidation {
  bool ok = false;
  std::string normal;  // EIP-55 checksum form; TRON as typed; Solana canonical base58
  std::string reason;  // when not ok
};

// The text is trimmed first. Throws pv::Error for a family that is none of the three.
AddressValidation validateAddress(std::string_view family, std::string_view text);

}  // namespace pv::domain
