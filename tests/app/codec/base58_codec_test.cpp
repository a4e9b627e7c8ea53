/*
 * Checks Base58 and Base58Check in both directions against fixed vectors, then checks what the
 * decoders refuse. Byte strings are written as hex, so the hex codec takes part in the checks and
 * a fault there would show up here too.
 */
#include <gtest/gtest.h>

#include "app/codec/base58.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

// From Bitcoin Core's src/test/data/base58_encode_decode.json.
struct Vector {
  const char* hex;
  const char* base58;
};
constexpr Vector kBitcoinVectors[] = {
    {"", ""},
    {"61", "2g"},
    {"626262", "a3gV"},
    {"636363", "aPEr"},
    {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
    {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
    {"516b6fcd0f", "ABnLTmg"},
    {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
    {"572e4794", "3EFU7m"},
    {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
    {"10c8511e", "Rt5zm"},
    {"00000000000000000000", "1111111111"},
    {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
     "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
};

TEST(Base58, BitcoinVectorsEncodeAndDecode) {
  for (const auto& v : kBitcoinVectors) {
    SCOPED_TRACE(v.base58);
    EXPECT_EQ(base58Encode(fromHex(v.hex)), v.base58);
    EXPECT_EQ(toHex(base58Decode(v.base58)), v.hex);
  }
}

// Base conversion alone would drop leading zeros, so each becomes a '1'. Here three zeros give
// "111" and the remaining 0x0100 = 256 = 4*58 + 24 gives "5R".
TEST(Base58, LeadingZeroBytesBecomeOnesAndBack) {
  Bytes bytes{0, 0, 0, 1, 0};
  std::string text = base58Encode(bytes);
  EXPECT_EQ(text.substr(0, 3), "111");
  EXPECT_EQ(base58Decode(text), bytes);
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet) {
  for (const char* bad : {"0", "O", "I", "l", "3SEo3LWLoPntC ", "3SE+o3", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(base58Decode(bad), Error);
  }
}

TEST(Base58Check, RoundTripsAndRefusesAnyAlteredCharacter) {
  Bytes payload = fromHex("411a642f0e3c3af545e7acbd38b07251b3990914f1");
  std::string text = base58CheckEncode(payload);
  EXPECT_EQ(text, "TCNkawTmcQgYSU8nP8cHswT1QPjharxJr7");
  EXPECT_EQ(base58CheckDecode(text), payload);
  std::string altered = text;
  // Both substitutes belong to the alphabet, so the refusal has to come from the checksum and not
  // from character decoding. Index 10 is 'g' here and becomes 'a'.
  altered[10] = altered[10] == 'a' ? 'b' : 'a';
  try {
    base58CheckDecode(altered);
    FAIL() << "altered text accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "base58check checksum mismatch");
  }
  EXPECT_THROW(base58CheckDecode("1111"), Error);  // shorter than a checksum
  EXPECT_THROW(base58CheckDecode(""), Error);
}

}  // namespace
}  // namespace pv::codec
