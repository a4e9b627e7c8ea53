/*
 * Checks the mixed-case checksum of EVM addresses and the two ways of taking one in.
 * checksumAddress produces the normal form, validateEvmAddress trims its input and reports a
 * reason without throwing, and parseAddress throws that reason and accepts no surrounding space.
 */
#include <gtest/gtest.h>

#include "app/codec/evm/eip55.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so a possibly signed char goes
  // through unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Eip55, ExamplesFromTheEip) {
  for (const char* expected :
       {"0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
        "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
    // Starting from lowercase shows that the case is computed, not copied; the next line shows
    // that a correct form is left unchanged.
    EXPECT_EQ(checksumAddress(lower(expected)), expected);
    EXPECT_EQ(checksumAddress(expected), expected);
  }
}

TEST(Eip55, MatchesEthers) {
  for (const auto& c : testing::evmFixtureCases("eip55.json"))
    EXPECT_EQ(checksumAddress(c["lower"].get<std::string>()), c["checksum"]);
}

TEST(Eip55, ValidationReasons) {
  struct Case {
    std::string text;
    bool ok;
    std::string result;  // normal form or reason
  };
  const std::string good = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  // All-lowercase and all-uppercase digits carry no checksum and are normalised. Mixed case must
  // match exactly. The prefix must be a lowercase 0x, followed by exactly 40 hex digits.
  const Case cases[] = {
      {"  " + lower(good) + "\n", true, good},
      {"0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", true, good},
      {good, true, good},
      {"", false, kEmptyAddress},
      {"   ", false, kEmptyAddress},
      // One letter's case flipped in a mixed-case writing.
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", false, kChecksumMismatch},
      {"5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", false, kNotAnEvmAddress},
      {"0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", false, kNotAnEvmAddress},
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", false, kNotAnEvmAddress},
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd", false, kNotAnEvmAddress},
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg", false, kNotAnEvmAddress},
  };
  for (const auto& c : cases) {
    AddressCheck check = validateEvmAddress(c.text);
    EXPECT_EQ(check.ok, c.ok) << c.text;
    // result holds the normal form for accepted text and the reason otherwise, so ok decides which
    // field to compare.
    EXPECT_EQ(c.ok ? check.normal : check.reason, c.result) << c.text;
  }
  // The table compares against the constants themselves; these two lines pin their wording.
  EXPECT_EQ(std::string(kChecksumMismatch), "Checksum mismatch — one or more characters are wrong");
  EXPECT_EQ(std::string(kNotAnEvmAddress), "Not a valid EVM address (0x + 40 hex characters)");
}

TEST(Eip55, ParserThrowsTheReasonAndDoesNotTrim) {
  try {
    parseAddress("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD");
    FAIL();
  } catch (const pv::Error& e) {
    EXPECT_STREQ(e.what(), kChecksumMismatch);
  }
  // The lowercase address would be accepted alone, so the leading space is what causes the
  // refusal.
  EXPECT_THROW(parseAddress(" 0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"), pv::Error);
}

}  // namespace
}  // namespace pv::codec
