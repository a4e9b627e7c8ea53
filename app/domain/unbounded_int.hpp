#pragma once
// An unbounded integer held as canonical decimal text. Amounts, balances and deltas travel
// through the records in this form so that the record headers stay free of the big-number
// library; arithmetic converts to codec::BigInt (unbounded_int_bigint.hpp) where it happens.

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pv::domain {

class UnboundedInt {
 public:
  UnboundedInt() = default;
  // Implicit from any built-in integer, so that amounts can be written 0, 1500000, …
  template <std::integral T>
  requires(!std::same_as<T, bool>) UnboundedInt(T value) {
    if constexpr (std::is_signed_v<T>)
      setSigned(static_cast<std::int64_t>(value));
    else
      setUnsigned(static_cast<std::uint64_t>(value));
  }

  // An optional "-" then decimal digits (leading zeros allowed, at most 1024 digits).
  // Throws pv::Error otherwise.
  static UnboundedInt fromDecimal(std::string_view text);
  static std::optional<UnboundedInt> tryFromDecimal(std::string_view text);

  // Canonical writing: no leading zeros, "-" only before a non-zero value.
  const std::string& decimal() const { return text_; }
  bool isNegative() const { return text_[0] == '-'; }
  bool isZero() const { return text_ == "0"; }
  UnboundedInt negated() const;

  friend bool operator==(const UnboundedInt&, const UnboundedInt&) = default;
  friend std::strong_ordering operator<=>(const UnboundedInt& a, const UnboundedInt& b);

 private:
  void setSigned(std::int64_t value);
  void setUnsigned(std::uint64_t value);

  std::string text_ = "0";
};

}  // namespace pv::domain
