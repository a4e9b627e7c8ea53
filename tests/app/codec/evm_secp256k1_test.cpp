/*
 * Checks secp256k1 signing, public key derivation and signer recovery against published and
 * ethers-generated values. A signature is 65 bytes: r, s, then a recovery byte. Recovery turns a
 * digest and a signature into an address, and signing must reproduce known signatures byte for
 * byte. The mail signature constant is the shared starting point, and the tests that need a
 * variant edit a copy.
 */
#include <gtest/gtest.h>

#include "app/codec/bigint.hpp"
#include "app/codec/keccak.hpp"
#include "app/codec/secp256k1.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using testing::hash256;
using testing::hex0x;

// Joins hex pieces in the given order, so that r, s and the recovery byte can be written
// separately.
Bytes concat(std::initializer_list<std::string_view> hexParts) {
  Bytes out;
  for (auto part : hexParts) {
    Bytes b = fromHex(part);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The signed Mail example published with EIP-712 (key keccak256("cow")).
const char* kMailDigest = "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2";
// The final 0x1c is the recovery byte 28.
const Bytes kMailSignature =
    concat({"4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d",
            "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b91562", "1c"});
const char* kCow = "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826";

TEST(Secp256k1, RecoversThePublishedMailSigner) {
  EXPECT_EQ(toChecksumAddress(recoverAddress(hash256(kMailDigest), kMailSignature)), kCow);
  Bytes v01 = kMailSignature;
  // 1 is the same parity as 28, counted from 0 instead of 27, so the signer must not change.
  v01[64] = 1;
  EXPECT_EQ(toChecksumAddress(recoverAddress(hash256(kMailDigest), v01)), kCow);
}

TEST(Secp256k1, SigningIsRfc6979AsPublished) {
  // The private key is itself a hash, of the three letters "cow".
  Hash256 cow = keccak256(std::string_view("cow"));
  EXPECT_EQ(toChecksumAddress(addressOfPublicKey(publicKeyOf(cow))), kCow);
  // Comparing whole signatures works because RFC 6979 derives the nonce from key and digest; with
  // a random nonce each run would differ.
  EXPECT_EQ(hex0x(signDigest(hash256(kMailDigest), cow)), hex0x(kMailSignature));

  // Safe owner signatures of the reference SafeTx (keys 32×01 and 32×02).
  Hash256 safeTxHash =
      hash256("0x9fae355b7adfb173879e470766fb1dddeb8731939036634cc7a13e9314d7891d");
  // The last byte, 1b, is 27: signing writes the 27/28 form, not 0/1.
  EXPECT_EQ(toHex(signDigest(safeTxHash, Bytes(32, 0x01))),
            "bd9969b9cb0912c91b9e23629001b9f982622a4dd2670b8ac2e48d466bb7768b"
            "2147116daa3d825d569680b85528e408517910294afb2a0d73ac67619cabe74e1b");
  EXPECT_EQ(toHex(signDigest(safeTxHash, Bytes(32, 0x02))),
            "405c344a9318ff1762ed12d46d7baf9f67f2a65179c71bf25438ab182a98983e"
            "07f489e9d0f730ea4e789d0c549407a49b5a4fd8a216af8b544d2d8f911508da1b");
  EXPECT_EQ(toChecksumAddress(addressOfPublicKey(publicKeyOf(Bytes(32, 0x02)))),
            "0x5050A4F4b3f9338C3472dcC01A87C76A144b3c9c");
}

TEST(Secp256k1, MatchesEthersSignaturesAndRecovery) {
  // Each case holds the same signature with both styles of recovery byte, and the two must recover
  // one address.
  for (const auto& c : testing::evmFixtureCases("recover.json")) {
    Hash256 digest = hash256(c["digest"]);
    Bytes key = fromHex(c["privateKey"].get<std::string>());
    EXPECT_EQ(hex0x(signDigest(digest, key)), c["signature"]);
    std::string address =
        toChecksumAddress(recoverAddress(digest, fromHex(c["signature"].get<std::string>())));
    EXPECT_EQ(address, c["address"]);
    EXPECT_EQ(
        toChecksumAddress(recoverAddress(digest, fromHex(c["signatureV01"].get<std::string>()))),
        address);
    EXPECT_EQ(hex0x(publicKeyOf(key)), c["publicKey"]);
    EXPECT_EQ(toChecksumAddress(addressOfPublicKey(fromHex(c["publicKey"].get<std::string>()))),
              c["addressOfKey"]);
  }
}

TEST(Secp256k1, AcceptsHighSLikeEcrecover) {
  // s' = n − s with the other parity is the same signature in its malleated form.
  Bytes high = kMailSignature;
  // The order of the curve's group; s and n - s are both valid for the same r.
  BigInt n =
      parseIntegerLiteral("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  BigInt s = BigInt(u256FromBigEndian(ByteView(high).subspan(32, 32)));
  Hash256 flipped = toBigEndian32(toU256(n - s));
  // Only s is replaced, at bytes 32 to 63. Since negating s flips the parity, the recovery byte
  // must change from 28 to 27, or another address would come out.
  std::copy(flipped.begin(), flipped.end(), high.begin() + 32);
  high[64] = 27;
  EXPECT_EQ(toChecksumAddress(recoverAddress(hash256(kMailDigest), high)), kCow);
}

TEST(Secp256k1, RefusesMalformedSignatures) {
  Hash256 digest = hash256(kMailDigest);
  auto withV = [](std::uint8_t v) {
    Bytes s = kMailSignature;
    s[64] = v;
    return s;
  };
  // An r of zero is reported as a failed recovery, while an s of 32 bytes 0xff lies above the
  // group order and is caught by the range check, hence the different messages.
  auto zeroR = kMailSignature;
  std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
  auto overflowS = kMailSignature;
  std::fill(overflowS.begin() + 32, overflowS.begin() + 64, 0xff);
  const std::pair<Bytes, std::string> cases[] = {
      {withV(29), "invalid signature recovery byte 29"},
      {withV(2), "invalid signature recovery byte 2"},
      {Bytes(kMailSignature.begin(), kMailSignature.end() - 1),
       "expected 65-byte signature, got 64"},
      {zeroR, "signature recovery failed"},
      {overflowS, "invalid signature: r or s out of range"},
  };
  for (const auto& [sig, message] : cases) {
    try {
      recoverAddress(digest, sig);
      ADD_FAILURE() << message;
    } catch (const pv::Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // Zero is not a valid private key.
  EXPECT_THROW(signDigest(digest, Bytes(32, 0)), pv::Error);
  // The length and the leading 0x04 fit an uncompressed key, so the refusal has to come from the
  // coordinates.
  EXPECT_THROW(addressOfPublicKey(Bytes(65, 0x04)), pv::Error);
}

}  // namespace
}  // namespace pv::codec
