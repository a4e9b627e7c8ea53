/*
 * Formats raw token amounts for reading and parses typed ones, placing the decimal point by
 * padding and cutting digit strings. Both directions refuse negative decimals. The parser joins
 * the whole and fractional digits and compares them with the token's limit as text, so an overlong
 * input is refused instead of overflowing.
 */
#include "app/domain/amount.hpp"

#include "app/domain/chain_family.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::domain {
namespace {

constexpr std::string_view kMaxU64 = "18446744073709551615";
constexpr std::string_view kMaxSafeInteger = "9007199254740991";
constexpr std::string_view kMaxU256 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Keeps the last digit, so "000" becomes "0" and not an empty string.
std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Both canonical digit strings.
bool greaterThan(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number, and at equal length text order
  // is numeric order. Uncleaned, "009" would beat "10".
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

const char* keyOf(AmountParseFailure failure) {
  switch (failure) {
    case AmountParseFailure::TooLarge:
      return "amountTooLarge";
    case AmountParseFailure::Zero:
      return "amountZero";
    // Invalid and TooManyDecimals share this key; only their messages differ.
    default:
      return "invalidAmount";
  }
}

void checkDecimals(int decimals) {
  if (decimals < 0) throw Error("Token decimals must not be negative");
}

}  // namespace

std::string formatAmount(const UnboundedInt& raw, int decimals) {
  checkDecimals(decimals);
  std::string digits = raw.decimal();
  std::string sign;
  if (raw.isNegative()) {
    sign = "-";
    // The sign comes off before padding: -5 with 2 decimals pads "5" to "005" and reads -0.05.
    digits.erase(0, 1);
  }
  auto places = static_cast<std::size_t>(decimals);
  // Guarantees a digit before the point: raw 1 with 6 decimals becomes "0000001", cut into "0" and
  // "000001".
  if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
  std::string integer = digits.substr(0, digits.size() - places);
  std::string fraction = digits.substr(digits.size() - places);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();

  std::string grouped;
  for (std::size_t i = 0; i < integer.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 has 6 left
    // at i = 1 and 3 at i = 4.
    if (i > 0 && (integer.size() - i) % 3 == 0) grouped += ',';
    grouped += integer[i];
  }
  return sign + grouped + (fraction.empty() ? "" : "." + fraction);
}

std::string formatAmountWithSymbol(const UnboundedInt& raw, const Token& token) {
  return formatAmount(raw, token.decimals) + " " + token.symbol;
}

UnboundedInt largestRaw(const Token& token) {
  if (token.chain == kSolana) return UnboundedInt::fromDecimal(kMaxU64);
  // Only native TRX has this lower limit; other TRON tokens fall through to the 256-bit one.
  if (token.chain == kTron && token.isNative()) return UnboundedInt::fromDecimal(kMaxSafeInteger);
  return UnboundedInt::fromDecimal(kMaxU256);
}

AmountParseError::AmountParseError(AmountParseFailure failure, const std::string& message)
    : KeyedError(keyOf(failure), {}, message, "AmountParseError"), failure_(failure) {}

UnboundedInt parseAmount(std::string_view text, const Token& token) {
  checkDecimals(token.decimals);
  std::string cleaned;
  // Commas are dropped wherever they stand, so "1,0,0" reads as 100.
  for (char c : trimUnicodeSpace(text))
    if (c != ',') cleaned += c;

  std::size_t dot = cleaned.find('.');
  std::string_view whole = std::string_view(cleaned).substr(0, dot);
  std::string_view fraction =
      dot == std::string::npos ? std::string_view() : std::string_view(cleaned).substr(dot + 1);
  auto allDigits = [](std::string_view s) {
    for (char c : s)
      if (!isDigit(c)) return false;
    return true;
  };
  // The whole part is required, the fraction is not: ".5" is refused and "5." passes. A sign or a
  // second point fails the digit test.
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction))
    throw AmountParseError(AmountParseFailure::Invalid, "Invalid amount");

  auto places = static_cast<std::size_t>(token.decimals);
  // Trailing zeros count as places, so "1.50" is refused for a token with one decimal.
  if (fraction.size() > places)
    throw AmountParseError(
        AmountParseFailure::TooManyDecimals,
        token.symbol + " supports at most " + std::to_string(token.decimals) + " decimal places");

  std::string digits(whole);
  digits += fraction;
  // Padding scales to the smallest unit: "1.5" with 6 decimals is "15" plus five zeros, 1500000.
  digits.append(places - fraction.size(), '0');
  std::string_view canonical = withoutLeadingZeros(digits);
  if (canonical == "0")
    throw AmountParseError(AmountParseFailure::Zero, "Amount must be greater than 0");
  if (greaterThan(canonical, largestRaw(token).decimal()))
    throw AmountParseError(AmountParseFailure::TooLarge, "Amount too large");
  return UnboundedInt::fromDecimal(canonical);
}

}  // namespace pv::domain
