/*
 * Checks how derivation paths, app replies and transactions become bytes for a Ledger, with no
 * device or session involved. Path text is parsed into 32-bit elements, serialized, and put in
 * front of a transaction, which the Ethereum, TRON and Solana helpers then cut into packets. The
 * expected sizes therefore depend on the path length: 21 bytes for five elements, 13 for three.
 * Ethereum and Solana cut at 255 bytes wherever that falls, while TRON keeps protobuf fields
 * whole.
 */
#include <gtest/gtest.h>

#include "app/codec/hex.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "app/device/bip32_path.hpp"
#include "app/device/dashboard.hpp"
#include "app/device/eth_app_client.hpp"
#include "app/device/solana_app_client.hpp"
#include "app/device/tron_signing.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

// The serialized form is a count byte followed by four big-endian bytes per element. A hardened
// element has its top bit set, so 44' becomes 8000002c.
std::string pathHex(const std::vector<std::uint32_t>& elements) {
  return codec::toHex(serializePath(elements));
}

TEST(Bip32Path, EthereumAndTronSkipWhatIsNotANumber) {
  EXPECT_EQ(pathHex(lenientPathElements("m/44'/60'/0'/0/0")),
            "058000002c8000003c800000000000000000000000");
  EXPECT_EQ(pathHex(lenientPathElements("44'/195'/0'/0/0")),
            "058000002c800000c3800000000000000000000000");
  // 4294967296 is 2^32, one more than a 32-bit element can hold. Even the lenient parser throws
  // here instead of wrapping to 0.
  EXPECT_THROW(lenientPathElements("4294967296"), Error);
}

TEST(Bip32Path, SolanaHardensEveryPart) {
  EXPECT_EQ(solanaPathElements("44'/501'/0'"), solanaPathElements("44/501/0"));
  EXPECT_EQ(pathHex(solanaPathElements("44'/501'/0'")), "038000002c800001f580000000");
  EXPECT_EQ(solanaPathElements("44h/501/0'"), solanaPathElements("44'/501'/0'"));
}

// The strict parser tells a part that is no number, an index that is too large and an unknown
// suffix apart. 2147483648 is 2^31, which is already the hardened bit, so it cannot be a plain
// index.
TEST(Bip32Path, SolanaParserErrors) {
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {{"m/44/x", "Invalid input"},
               {"44/2147483648", "Invalid child index"},
               {"44H/501", "Invalid modifier"},
               {"m/44//0", "Invalid input"},
               {"44/501/0q", "Invalid modifier"}};
  for (const auto& c : cases) {
    try {
      solanaPathElements(c.path);
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.path << " parsed";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.path;
    }
  }
  EXPECT_EQ(strictPathElements("M/1H"), (std::vector<std::uint32_t>{kHardened + 1}));
}

TEST(Dashboard, ParsesAppNameAndVersion) {
  // The reply is a format byte, a length-prefixed name (08), a length-prefixed version (06), a
  // length-prefixed flags field and the status word 9000.
  auto app = parseAppAndVersion(codec::fromHex("0108457468657265756d06312e32322e3001029000"));
  EXPECT_EQ(app.name, "Ethereum");
  EXPECT_EQ(app.version, "1.22.0");
  // The name claims 8 bytes but 4 follow before the status word, so parsing must throw rather than
  // read past the data.
  EXPECT_THROW(parseAppAndVersion(codec::fromHex("0108457468659000")), Error);
}

TEST(EthSignTransaction, CutsPathAndTransactionInto255ByteChunks) {
  const codec::Bytes path = serializePath(lenientPathElements("44'/60'/0'/0/0"));  // 21 bytes
  // 21 + 234 is exactly 255, the largest input that still fits one APDU.
  auto one = ethSignTransactionApdus(path, codec::Bytes(234, 1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].p1, 0x00);
  // 21 + 500 = 521 bytes, cut as 255 + 255 + 11. P1 is 0x00 on the first chunk and 0x80 on the
  // later ones.
  auto three = ethSignTransactionApdus(path, codec::Bytes(500, 1));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].p1, 0x00);
  EXPECT_EQ(three[1].p1, 0x80);
  EXPECT_EQ(three[2].p1, 0x80);
  EXPECT_EQ(three[2].data.size(), 521u - 510u);
}

// Raw transaction of `n` varint fields and one length-delimited field of `payload` bytes.
codec::Bytes rawWith(std::size_t payload) {
  // The fields around the payload take 4 and 7 bytes before it and 7 after it. The payload's own
  // header is 2 bytes up to 127 and 3 from 128 on, because its length becomes a two-byte varint.
  codec::Bytes raw;
  codec::appendBytesField(raw, 1, codec::Bytes{0x12, 0x34});
  codec::appendVarintField(raw, 8, 1700000000000ull);
  codec::appendBytesField(raw, 10, codec::Bytes(payload, 0x61));
  codec::appendVarintField(raw, 14, 1699999990000ull);
  return raw;
}

// Parts compare as numbers: 0.10.0 passes although it sorts before 0.8.1 as text. A pre-release
// suffix, another app's name or an unknown app gives false.
TEST(TronSigning, VersionRule) {
  auto app = [](const char* name, const char* version) {
    return std::optional<AppAndVersion>(AppAndVersion{name, version});
  };
  EXPECT_TRUE(tronAppReviewsFields(app("Tron", "0.8.1")));
  EXPECT_TRUE(tronAppReviewsFields(app("Tron", "0.10.0")));
  EXPECT_TRUE(tronAppReviewsFields(app("Tron", "1.0.0")));
  EXPECT_FALSE(tronAppReviewsFields(app("Tron", "0.8.0")));
  EXPECT_FALSE(tronAppReviewsFields(app("Tron", "0.8.1-rc1")));
  EXPECT_FALSE(tronAppReviewsFields(app("Tron", "0.8")));
  EXPECT_FALSE(tronAppReviewsFields(app("Ethereum", "1.13.0")));
  EXPECT_FALSE(tronAppReviewsFields(std::nullopt));
}

TEST(TronSigning, HashOnlyWhenAskedAndTheReviewCannotBeDone) {
  const auto app = std::optional<AppAndVersion>(AppAndVersion{"Tron", "0.8.1"});
  // Field 10 of 247 bytes is 250 with its tag and length; 248 bytes make it 251.
  EXPECT_FALSE(tronSignsByHash(true, app, rawWith(247)));
  EXPECT_TRUE(tronSignsByHash(true, app, rawWith(248)));
  EXPECT_FALSE(tronSignsByHash(false, app, rawWith(248)));
  // The field is small here, so the app version alone forces the hash.
  EXPECT_TRUE(tronSignsByHash(true, AppAndVersion{"Tron", "0.8.0"}, rawWith(10)));
  EXPECT_TRUE(tronSignsByHash(true, app, codec::Bytes{0x0b}));  // not a field sequence
}

TEST(TronSigning, PacketsHoldWholeFieldsWithTheirFlags) {
  const codec::Bytes path = serializePath(lenientPathElements("44'/195'/0'/0/0"));
  auto single = tronSignPackets(path, rawWith(20));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].p1, 0x10);
  EXPECT_EQ(single[0].ins, 0x04);

  // path 21 + small fields, then a 250-byte field alone, then the rest.
  auto many = tronSignPackets(path, rawWith(247));
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0].p1, 0x00);
  EXPECT_EQ(many[1].p1, 0x80);
  EXPECT_EQ(many[2].p1, 0x90);
  EXPECT_EQ(many[1].data.size(), 250u);
  // Joined again, the packets must give the path and the untouched transaction, which proves that
  // no field was lost, repeated or moved.
  codec::Bytes joined;
  for (const auto& p : many) joined.insert(joined.end(), p.data.begin(), p.data.end());
  codec::Bytes expected = path;
  const auto raw = rawWith(247);
  expected.insert(expected.end(), raw.begin(), raw.end());
  EXPECT_EQ(joined, expected);

  try {
    tronSignPackets(path, rawWith(248));
    ADD_FAILURE() << "a 251-byte field was cut";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Too many bytes to encode.");
  }
}

TEST(TronSigning, HashApduCarriesTheTransactionId) {
  const codec::Bytes path = serializePath(lenientPathElements("44'/195'/0'/0/0"));
  // The data is the 21-byte path followed by the 32-byte SHA-256 of the raw transaction, here the
  // digest of empty input.
  auto a = tronSignHashApdu(path, codec::Bytes{});
  EXPECT_EQ(a.ins, 0x05);
  EXPECT_EQ(codec::toHex(a.data),
            "058000002c800000c3800000000000000000000000"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SolanaSigning, ChunksWithP2Flags) {
  const codec::Bytes path = serializePath(solanaPathElements("44'/501'/0'"));  // 13 bytes
  // 1 + 13 + 300 = 314 bytes, cut as 255 + 59. In P2, bit 0x02 says more chunks follow and bit
  // 0x01 marks a continuation, so a middle chunk carries 0x03 and a lone one 0x00.
  auto two = solanaSignApdus(path, codec::Bytes(300, 7));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].p2, 0x02);
  EXPECT_EQ(two[0].data.size(), 255u);
  EXPECT_EQ(two[1].p2, 0x01);
  EXPECT_EQ(two[1].data.size(), 59u);
  EXPECT_EQ(two[0].data[0], 0x01);  // one signer

  auto three = solanaSignApdus(path, codec::Bytes(600, 7));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].p2, 0x03);
  EXPECT_EQ(three[2].p2, 0x01);

  auto single = solanaSignApdus(path, codec::Bytes(241, 7));  // 1 + 13 + 241 = 255
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].p2, 0x00);
  EXPECT_EQ(single[0].p1, 0x01);
  EXPECT_EQ(single[0].ins, 0x06);
}

}  // namespace
}  // namespace pv::device
