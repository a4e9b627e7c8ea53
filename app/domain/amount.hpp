#pragma once
// Amounts as people read and type them. Pure text arithmetic on decimal digits: no floating
// point, so every machine gets the same answer.

#include <string>
#include <string_view>

#include "app/domain/token.hpp"
#include "app/domain/unbounded_int.hpp"
#include "base/keyed_error.hpp"

namespace pv::domain {

// raw 1500000 with 6 decimals → "1.5"; 1234567000000 → "1,234,567"; 1 → "0.000001".
std::string formatAmount(const UnboundedInt& raw, int decimals);
// "1.5 USDC"
std::string formatAmountWithSymbol(const UnboundedInt& raw, const Token& token);

// The largest raw a transfer may carry: 2^64 − 1 on Solana, 2^53 − 1 for native TRX, 2^256 − 1
// for everything else.
UnboundedInt largestRaw(const Token& token);

enum class AmountParseFailure { Invalid, TooManyDecimals, Zero, TooLarge };

// The message is the parse rule's text ("Invalid amount", "USDC supports at most 6 decimal
// places", "Amount must be greater than 0", "Amount too large"); the key is what the transfer
// wizard shows (amountTooLarge, amountZero, else invalidAmount).
class AmountParseError : public KeyedError {
 public:
  AmountParseError(AmountParseFailure failure, const std::string& message);
  AmountParseFailure failure() const { return failure_; }

 private:
  AmountParseFailure failure_;
};

// "1,000.5" for a 6-decimal token → 1000500000. Throws AmountParseError.
UnboundedInt parseAmount(std::string_view text, const Token& token);

}  // namespace pv::domain
