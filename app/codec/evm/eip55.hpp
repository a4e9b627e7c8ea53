#pragma once
// EVM addresses: the 20-byte value, its EIP-55 mixed-case writing, and the validation the
// screens and adapters apply to addresses typed or carried as text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pv::codec {

using Address = std::array<std::uint8_t, 20>;

inline constexpr const char* kEmptyAddress = "Empty address";
inline constexpr const char* kNotAnEvmAddress = "Not a valid EVM address (0x + 40 hex characters)";
inline constexpr const char* kChecksumMismatch =
    "Checksum mismatch — one or more characters are wrong";

std::string toChecksumAddress(const Address& address);

struct AddressCheck {
  bool ok = false;
  std::string normal;  // checksum form when ok
  std::string reason;  // one of the texts above when not ok
};

// Trims the text, then: "0x" + exactly 40 hex digits; all-lower and all-upper digits are
// accepted as they are, mixed case must be the checksum writing.
AddressCheck validateEvmAddress(std::string_view text);

// Same rules without trimming; throws pv::Error with the reason text.
Address parseAddress(std::string_view text);
// parseAddress, written back in checksum form.
std::string checksumAddress(std::string_view text);

}  // namespace pv::codec
