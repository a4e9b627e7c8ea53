/*
 * Checks both directions between raw token units and the text a person reads or types.
 * formatAmount writes a raw integer with grouping commas and no trailing zeros, and parseAmount
 * turns text back into raw units by the token's decimals. Refusals are checked by failure kind,
 * message and key, and the upper bound by family and token. Raw values go past 64 bits, so they
 * are compared as decimal strings.
 */
#include "app/domain/amount.hpp"

#include <gtest/gtest.h>

#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

// With six decimals the last six digits become the fraction: 1500000 gives 1.5, and 1 is filled up
// with zeros to 0.000001. Commas go into the integer part alone, as the longest row shows.
TEST(AmountFormat, WritesGroupedIntegerAndTrimmedFraction) {
  struct Case {
    const char* raw;
    int decimals;
    const char* text;
  } cases[] = {
      {"1500000", 6, "1.5"},
      {"1234567000000", 6, "1,234,567"},
      {"1", 6, "0.000001"},
      {"0", 6, "0"},
      {"1000", 0, "1,000"},
      {"123456789", 0, "123,456,789"},
      {"100000000000000000000", 18, "100"},
      {"-2500000", 6, "-2.5"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935", 18,
       "115,792,089,237,316,195,423,570,985,008,687,907,853,269,984,665,640,564,039,457."
       "584007913129639935"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatAmount(UnboundedInt::fromDecimal(c.raw), c.decimals), c.text) << c.raw;
  EXPECT_EQ(formatAmountWithSymbol(1500000, usdc()), "1.5 USDC");
}

// Commas are dropped, not checked as thousands groups: 1,2,3 reads as 123 and gives 123000000 at
// six decimals. Leading zeros and a bare trailing point are accepted too.
TEST(AmountParse, AcceptsDigitsWithOptionalFraction) {
  struct Case {
    const char* text;
    const char* raw;
  } cases[] = {
      {"1,000.5", "1000500000"}, {"1.", "1000000"},     {"  42 ", "42000000"},
      {"0.000001", "1"},         {"007.10", "7100000"}, {"1,2,3", "123000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAmount(c.text, usdc()).decimal(), c.raw) << c.text;
}

// Every Unicode space and line break around the number goes: the ideographic space a Chinese
// input method types, a no-break space pasted from a document.
TEST(AmountParse, TrimsUnicodeWhiteSpace) {
  struct Case {
    const char* text;
    const char* raw;  // nullptr: "Invalid amount"
  } cases[] = {
      {"\u300042", "42000000"},
      {"42\u3000\u3000", "42000000"},
      {"\u00a01,000.5\u00a0", "1000500000"},
      {"\ufeff7", "7000000"},
      {"\u2003\u202f\u205f\u16803\u2028\u2029\u200a", "3000000"},
      {"\t\v\f\r\n5 ", "5000000"},
      {"\u3000", nullptr},
      {"1\u30000", nullptr},   // inside the number it is no separator
      {"\u200b1", nullptr},    // zero-width space is no white space
      {"\u00851", nullptr},    // nor is NEL
      {"1\xe3\x80", nullptr},  // a cut-off ideographic space is no space at all
  };
  for (const auto& c : cases) {
    // A null raw marks a row that must be refused.
    if (c.raw)
      EXPECT_EQ(parseAmount(c.text, usdc()).decimal(), c.raw) << c.text;
    else
      EXPECT_EQ(errorOf([&] { parseAmount(c.text, usdc()); }), "Invalid amount") << c.text;
  }
}

// Too many decimals and malformed text share the key invalidAmount and differ in failure kind and
// message; zero has a key of its own. Note that .5 is refused although 1. is accepted.
TEST(AmountParse, RefusesWithTheRuleTextAndTheWizardKey) {
  struct Case {
    const char* text;
    AmountParseFailure failure;
    const char* message;
    const char* key;
  } cases[] = {
      {"0.0000001", AmountParseFailure::TooManyDecimals, "USDC supports at most 6 decimal places",
       "invalidAmount"},
      {"0", AmountParseFailure::Zero, "Amount must be greater than 0", "amountZero"},
      {"0.000", AmountParseFailure::Zero, "Amount must be greater than 0", "amountZero"},
      {".5", AmountParseFailure::Invalid, "Invalid amount", "invalidAmount"},
      {"1e6", AmountParseFailure::Invalid, "Invalid amount", "invalidAmount"},
      {"", AmountParseFailure::Invalid, "Invalid amount", "invalidAmount"},
      {"-1", AmountParseFailure::Invalid, "Invalid amount", "invalidAmount"},
      {"1.2.3", AmountParseFailure::Invalid, "Invalid amount", "invalidAmount"},
      {"１", AmountParseFailure::Invalid, "Invalid amount", "invalidAmount"},
  };
  for (const auto& c : cases) {
    try {
      parseAmount(c.text, usdc());
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const AmountParseError& e) {
      EXPECT_EQ(e.failure(), c.failure) << c.text;
      EXPECT_STREQ(e.what(), c.message) << c.text;
      EXPECT_EQ(e.key(), c.key) << c.text;
    }
  }
}

TEST(AmountParse, LargestAmountDependsOnFamilyAndToken) {
  // Native TRX: 2^53 − 1 sun is the most one transaction can carry.
  EXPECT_EQ(parseAmount("9,007,199,254.740991", trx()).decimal(), "9007199254740991");
  EXPECT_EQ(errorOf([] { parseAmount("9,007,199,254.740992", trx()); }), "Amount too large");

  // The same token with a contract address in place of native is not held to 2^53 − 1, so one unit
  // more than the limit above passes.
  Token trc20 = trx();
  trc20.address = "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf";
  EXPECT_EQ(parseAmount("9,007,199,254.740992", trc20).decimal(), "9007199254740992");

  // At nine decimals this is 2^64 − 1 raw units, and one more is refused.
  Token sol{"solana", "devnet", "native", "Solana", "SOL", 9, {}, {}};
  EXPECT_EQ(parseAmount("18446744073.709551615", sol).decimal(), "18446744073709551615");
  EXPECT_EQ(errorOf([&] { parseAmount("18446744073.709551616", sol); }), "Amount too large");

  // Zero decimals let the test write the raw value itself. The maximum, 2^256 − 1, ends in 5;
  // changing that digit to 6 gives 2^256, the first value refused.
  Token wei{"evm", "1", "native", "Ether", "ETH", 0, {}, {}};
  const std::string max =
      "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  EXPECT_EQ(parseAmount(max, wei).decimal(), max);
  EXPECT_EQ(errorOf([&] { parseAmount(max.substr(0, max.size() - 1) + "6", wei); }),
            "Amount too large");
  EXPECT_EQ(errorOf([&] { parseAmount(std::string(5000, '9'), wei); }), "Amount too large");
}

// parseAmount has to undo the grouping as well: 1234567890123456789 is written as
// 1,234,567,890,123.456789 and must come back unchanged.
TEST(AmountRoundTrip, ParseOfFormatGivesTheRawBack) {
  for (const char* raw : {"1", "10", "999999", "1000000", "1234567890123456789"})
    EXPECT_EQ(parseAmount(formatAmount(UnboundedInt::fromDecimal(raw), 6), usdc()).decimal(), raw);
}

}  // namespace
}  // namespace pv::domain::test
