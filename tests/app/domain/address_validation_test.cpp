/*
 * Runs validateAddress over a table of families and typed texts and checks both outcomes: the
 * normal form of an accepted address and the exact reason for a refused one. Each family has its
 * own rules, so a text that is good for one is refused by another. A family name outside the
 * table's three is handled differently: it throws instead of giving a result with a reason.
 */
#include "app/domain/address_validation.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace pv::domain {
namespace {

struct Case {
  const char* family;
  const char* text;
  bool ok;
  // Compared with v.normal when ok is true and with v.reason when it is false.
  const char* normalOrReason;
};

TEST(AddressValidation, GivesTheNormalFormOrTheReason) {
  const char* kEvmReason = "Not a valid EVM address (0x + 40 hex characters)";
  const char* kTronReason = "Not a valid TRON address (base58check, starts with T)";
  const char* kSolanaReason = "Not a valid Solana address (base58, 32 bytes)";
  // Some refused EVM rows are near misses. The one ending in beae has 39 hex digits instead of 40.
  // The one without 0x ends in two extra zeros, so it has the 42 characters of a good address and
  // just the prefix is missing. 0X shows that the prefix is case-sensitive.
  Case cases[] = {
      // EVM: one case is as good as the other; mixed case must be the checksum writing.
      {"evm", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", true,
       "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
      {"evm", "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", true,
       "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
      {"evm", "  0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n", true,
       "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
      {"evm", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", false,
       "Checksum mismatch — one or more characters are wrong"},
      {"evm", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beae", false, kEvmReason},
      {"evm", "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed00", false, kEvmReason},
      {"evm", "0X5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", false, kEvmReason},
      {"evm", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beagg", false, kEvmReason},
      {"evm", "   ", false, "Empty address"},
      // TRON: base58check only, kept as typed.
      {"tron", " TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t ", true, "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"},
      // An input method's ideographic space or a pasted no-break space is trimmed as well.
      {"tron", "\u3000TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t\u00a0", true, "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"},
      {"tron", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6T", false, kTronReason},
      {"tron", "41a614f803b6fd780986a42c78ec9c7f77e6ded13c", false, kTronReason},
      {"tron", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", false, kTronReason},
      {"tron", "", false, "Empty address"},
      // Solana: 32 bytes of base58, written canonically.
      {"solana", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", true,
       "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"},
      {"solana", "\t11111111111111111111111111111111 ", true, "11111111111111111111111111111111"},
      {"solana", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGk", false, kSolanaReason},
      {"solana", "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt10", false, kSolanaReason},
      {"solana", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", false, kSolanaReason},
  };
  for (const auto& c : cases) {
    auto v = validateAddress(c.family, c.text);
    EXPECT_EQ(v.ok, c.ok) << c.family << " " << c.text;
    // The expected flag picks the field, so one column serves both outcomes; family and text in
    // the message tell which row failed.
    EXPECT_EQ(c.ok ? v.normal : v.reason, c.normalOrReason) << c.family << " " << c.text;
  }
}

TEST(AddressValidation, RefusesAnUnknownFamily) {
  EXPECT_THROW(validateAddress("bitcoin", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"), Error);
}

}  // namespace
}  // namespace pv::domain
