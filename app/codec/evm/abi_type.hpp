#pragma once
// Ethereum ABI types as written in human-readable signatures ("uint256", "address[]",
// "(address,bytes)[2]").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::codec {

struct AbiType {
  enum class Kind { Uint, Int, Address, Bool, FixedBytes, Bytes, String, Array, Tuple };
  Kind kind = Kind::Uint;
  unsigned size = 0;                  // bits of Uint/Int, byte count of FixedBytes
  std::optional<std::size_t> length;  // Array: fixed length, none for T[]
  std::vector<AbiType> components;    // Array: the element type; Tuple: the members

  bool isDynamic() const;
  // Bytes taken in the head of an enclosing tuple: 32 for a dynamic type.
  std::size_t headSize() const;
  // Canonical writing used for selectors: "uint" becomes "uint256", tuples are "(a,b)".
  std::string canonical() const;
};

// Throws pv::Error for an unknown or malformed type; "uint"/"int" stand for 256 bits and a
// leading "tuple" before "(" is allowed.
AbiType parseAbiType(std::string_view text);

}  // namespace pv::codec
