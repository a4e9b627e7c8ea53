/*
 * Checks the protobuf wire helpers against literal bytes: writing and reading varints, cutting a
 * message into its top-level fields, and the limit on the size of a field. Refusals are compared
 * by their exact message, so the wording and the reported offsets are pinned too. Reading a varint
 * moves a position held by the caller, which the round-trip test compares with the length of the
 * data afterwards. A field's size counts its tag and length varint as well as its payload, and the
 * limit is applied to that whole size.
 */
#include "app/codec/tron/tron_protobuf.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/codec/hex.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

// Gives the message of the refusal, or "no error" for accepted data. That text equals none of the
// expected messages, so a wrongly accepted input fails the comparison.
std::string errorOf(ByteView data) {
  try {
    walkProtoFields(data);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(TronProtobufVarint, RoundTripsAtEveryLengthUpToTenBytes) {
  for (std::uint64_t v : {0ull, 1ull, 127ull, 128ull, 300ull, 1700000060000ull,
                          0x7fffffffffffffffull, 0xffffffffffffffffull}) {
    Bytes out;
    appendVarint(out, v);
    EXPECT_EQ(out.size(), varintSize(v));
    std::size_t pos = 0;
    EXPECT_EQ(readVarint(out, pos), v);
    EXPECT_EQ(pos, out.size());
  }
  Bytes minusOne;
  // A negative number goes out as its 64-bit two's complement: nine bytes carry 63 bits and the
  // tenth carries the last one, hence the 01 at the end.
  appendVarint(minusOne, static_cast<std::uint64_t>(-1));
  EXPECT_EQ(toHex(minusOne), "ffffffffffffffffff01");
}

TEST(TronProtobufVarint, RefusesOverlongOverflowingAndTruncated) {
  struct Case {
    const char* hex;
    const char* error;
  };
  // The tenth byte decides the first two cases: 80 still has its continuation bit set, and 02
  // would be bit 64.
  const Case cases[] = {
      {"ffffffffffffffffff8001", "protobuf varint is longer than 10 bytes"},
      {"ffffffffffffffffff02", "protobuf varint does not fit 64 bits"},
      {"ffff", "protobuf varint runs past the end of the data"},
  };
  for (const auto& c : cases) {
    Bytes data = fromHex(c.hex);
    std::size_t pos = 0;
    try {
      readVarint(data, pos);
      // The message is compared only in the catch, so without this an accepted input would pass
      // unnoticed.
      ADD_FAILURE() << c.hex << " accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.hex;
    }
  }
}

TEST(TronProtobufWalk, CutsATransactionIntoFieldsWithTheirSizes) {
  // ref_block_bytes, ref_block_hash, expiration, then a 105-byte contract and the timestamp.
  Bytes raw = fromHex(
      "0a023a4b22080123456789abcdef40e0a499ffbc315a69080112630a2d747970652e676f6f676c65617069732e"
      "636f6d2f70726f746f636f6c2e5472616e73666572436f6e747261637412320a15411a642f0e3c3af545e7acbd"
      "38b07251b3990914f11215415050a4f4b3f9338c3472dcc01a87c76a144b3c9c18c0843d28027080d095ffbc"
      "31");
  auto fields = walkProtoFields(raw);
  ASSERT_EQ(fields.size(), 5u);
  std::vector<std::uint64_t> numbers, sizes;
  for (const auto& f : fields) numbers.push_back(f.number), sizes.push_back(f.size);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 4, 8, 11, 14}));
  // The contract's 105 payload bytes plus one tag byte and one length byte make 107. It starts at
  // 4 + 10 + 7 = 21.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{4, 10, 7, 107, 7}));
  EXPECT_EQ(fields[2].varint, 1700000060000u);
  EXPECT_EQ(fields[3].offset, 21u);
  EXPECT_EQ(fields[3].payload.size(), 105u);
}

TEST(TronProtobufWalk, RefusesMalformedFields) {
  struct Case {
    const char* hex;
    const char* error;
  };
  const Case cases[] = {
      {"0001", "protobuf field at offset 0 has tag 0"},
      {"0a05010203", "protobuf field 1 at offset 0 is truncated: length 5, 3 bytes left"},
      {"0a", "protobuf varint runs past the end of the data"},
      {"0901020304050607080a", "protobuf field 1 at offset 0 has unsupported wire type 1"},
      {"0801 0d01020304", "protobuf field 1 at offset 2 has unsupported wire type 5"},
      {"08ffffffffffffffffffff01", "protobuf varint is longer than 10 bytes"},
      // A length varint that would wrap a 64-bit position.
      {"0affffffffffffffffff01",
       "protobuf field 1 at offset 0 is truncated: length "
       "18446744073709551615, 0 bytes left"},
  };
  for (const auto& c : cases) {
    std::string h = c.hex;
    // The space only parts two fields for the reader. 0801 takes bytes 0 and 1, so the second
    // field is reported at offset 2.
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    EXPECT_EQ(errorOf(fromHex(h)), c.error) << c.hex;
  }
}

TEST(TronProtobufWalk, FieldSizeRuleAllowsAtMost250BytesPerField) {
  // Works for totals from 131 to 16386, where the length varint takes exactly two bytes; a total
  // of 250 means 247 payload bytes.
  auto fieldOfSize = [](std::size_t total) {
    // tag (1) + length varint (2 bytes above 127) + payload
    Bytes out;
    appendBytesField(out, 10, Bytes(total - 3, 0x61));
    EXPECT_EQ(out.size(), total);
    return out;
  };
  Bytes ok = fieldOfSize(250);
  Bytes tooBig = fieldOfSize(251);
  EXPECT_TRUE(tronFieldSizeRuleHolds(ok));
  EXPECT_FALSE(tronFieldSizeRuleHolds(tooBig));
  EXPECT_TRUE(tronFieldSizeRuleHolds(tooBig, 251));
  EXPECT_FALSE(tronFieldSizeRuleHolds(fromHex("0a05010203")));  // malformed never fits
  EXPECT_TRUE(tronFieldSizeRuleHolds({}));
}

}  // namespace
}  // namespace pv::codec
