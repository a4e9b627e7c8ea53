/*
 * Pins the exact output of the Base64 encoder and the exact error texts of its strict decoder.
 */
#include "host/store/base64.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace pv::host {
namespace {

TEST(Base64, RoundTripsTheRfcVectors) {
  // The last pair reaches the two symbols that are neither letters nor digits: fb ff splits into
  // 62, 63 and 60, which gives +, / and 8.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, encoded] : vectors) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encode(bytes), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  // The errors name a symbol by its decimal character code and its offset from zero. In Zm9= the 9
  // has the value 61, binary 111101; two bytes need only its upper four bits, so the leftover 01
  // is refused.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm8==", "Invalid padding"},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Z", "Encoded text cannot have a 6-bit remainder."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero trailing bits
      {"Zm9vYg==Zg==", "Invalid symbol 61, offset 6."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
  };
  for (const auto& [text, error] : cases) {
    try {
      base64Decode(text);
      ADD_FAILURE() << text << " decoded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), error) << text;
    }
  }
}

}  // namespace
}  // namespace pv::host
