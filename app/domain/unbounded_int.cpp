/*
 * Parses, negates and orders integers of up to 1024 digits as text, without big-number arithmetic.
 * Whatever sets the text keeps it canonical, because equality compares the strings directly and
 * ordering relies on their lengths.
 */
#include "app/domain/unbounded_int.hpp"

#include "base/error.hpp"

namespace pv::domain {
namespace {

// Far beyond any chain quantity; the same bound the big-number codec applies.
constexpr std::size_t kMaxDigits = 1024;

// Cuts the quoted input at 80 bytes so that a huge value cannot flood an error message.
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 80;
  std::string out(text.substr(0, kShown));
  if (text.size() > kShown) out += "…";
  return "\"" + out + "\"";
}

// Compares two canonical non-negative digit strings by value.
std::strong_ordering compareMagnitude(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number: "9" is below "10", though plain
  // text comparison says otherwise.
  if (a.size() != b.size()) return a.size() <=> b.size();
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

void UnboundedInt::setSigned(std::int64_t value) {
  if (value >= 0) {
    text_ = std::to_string(value);
  } else {
    // Negating INT64_MIN overflows; go through the unsigned magnitude.
    text_ = "-" + std::to_string(0 - static_cast<std::uint64_t>(value));
  }
}

void UnboundedInt::setUnsigned(std::uint64_t value) {
  text_ = std::to_string(value);
}

std::optional<UnboundedInt> UnboundedInt::tryFromDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  // A lone "-" is refused here. The limit counts leading zeros, since they are stripped only
  // afterwards.
  if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  UnboundedInt out;
  // The sign is dropped for zero: "-000" becomes "0", while "-007" becomes "-7".
  out.text_ = (negative && digits != "0" ? "-" : "") + std::string(digits);
  return out;
}

UnboundedInt UnboundedInt::fromDecimal(std::string_view text) {
  if (auto value = tryFromDecimal(text)) return *value;
  throw Error("invalid integer " + shown(text));
}

UnboundedInt UnboundedInt::negated() const {
  UnboundedInt out;
  // Zero returns early, as "-0" would compare unequal to "0".
  if (isZero()) return out;
  out.text_ = isNegative() ? text_.substr(1) : "-" + text_;
  return out;
}

std::strong_ordering operator<=>(const UnboundedInt& a, const UnboundedInt& b) {
  bool an = a.isNegative(), bn = b.isNegative();
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!an) return compareMagnitude(a.text_, b.text_);
  // Operands are swapped because the larger magnitude is the smaller negative: for -10 and -9, "9"
  // is compared with "10", giving less.
  return compareMagnitude(std::string_view(b.text_).substr(1), std::string_view(a.text_).substr(1));
}

}  // namespace pv::domain
