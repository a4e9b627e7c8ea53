/*
 * Checks the hashes of Safe transactions computed in two ways: directly by the safe_tx functions,
 * and by building an EIP-712 document and hashing it with the general code. Both ways must give
 * the same digest, for a fixed reference transaction and for ethers-generated cases. The reference
 * transaction is also varied one field at a time to show that the fields changed there take part
 * in the hash.
 */
#include <gtest/gtest.h>

#include "app/codec/evm/eip712.hpp"
#include "app/codec/keccak.hpp"
#include "app/codec/evm/safe_tx.hpp"
#include "base/error.hpp"
#include "tests/app/codec/evm_fixture.hpp"

namespace pv::codec {
namespace {

using testing::hex0x;

// Sets only three fields and leaves the rest at their defaults. The expected hashes below depend
// on those defaults, so changing one breaks the constants.
SafeTx referenceTx() {
  SafeTx tx;
  tx.to = parseAddress("0x2222222222222222222222222222222222222222");
  tx.value = 1000;
  tx.nonce = 5;
  return tx;
}

const Address kSafe = parseAddress("0x1111111111111111111111111111111111111111");

// The domain separator depends on chain id and Safe address, the struct hash on the transaction
// alone. The last value combines both, so a mismatch there with the first two intact points to the
// combining step.
TEST(SafeTx, ReferenceWorkedExample) {
  EXPECT_EQ(hex0x(safeDomainSeparator(11155111, kSafe)),
            "0xc6733c0928edbae256c68c60f094464cc27845147092bc929b1d868a03d5e3dc");
  EXPECT_EQ(hex0x(safeTxStructHash(referenceTx())),
            "0xce557f4a1adedb626e219ca84dcbbeed7d49f499f4d60d1826bacb8768ba41ab");
  EXPECT_EQ(hex0x(safeTxHash(11155111, kSafe, referenceTx())),
            "0x9fae355b7adfb173879e470766fb1dddeb8731939036634cc7a13e9314d7891d");
}

TEST(SafeTx, TypedDataFormHashesTheSameAndHasTheSafeTypeHashes) {
  nlohmann::json doc = safeTxTypedData(11155111, kSafe, referenceTx());
  EXPECT_EQ(hex0x(eip712Hash(doc)),
            "0x9fae355b7adfb173879e470766fb1dddeb8731939036634cc7a13e9314d7891d");
  // A type hash depends on field names, types and order, so these two checks catch a renamed or
  // reordered field even before any value is hashed.
  Eip712Types types = parseEip712Types(doc["types"]);
  EXPECT_EQ(hex0x(eip712TypeHash(types, "EIP712Domain")),
            "0x47e79534a245952e8b16893a336b85a3d9ea9fa8c573f3d803afb92a79469218");
  EXPECT_EQ(hex0x(eip712TypeHash(types, "SafeTx")),
            "0xbb8310d486368db6bd6f849402fdd73ad53d316b5a4b2644ad6efe0f941286d8");
  EXPECT_EQ(doc["domain"]["chainId"], 11155111);
  EXPECT_EQ(doc["message"]["to"], "0x2222222222222222222222222222222222222222");
  // Empty data must appear as "0x".
  EXPECT_EQ(doc["message"]["data"], "0x");
}

TEST(SafeTx, MatchesEthers) {
  for (const auto& c : testing::evmFixtureCases("safe_tx.json")) {
    SafeTx tx;
    tx.to = parseAddress(c["to"].get<std::string>());
    // Amounts are stored as text because a uint256 can exceed what a JSON number holds exactly.
    tx.value = parseU256(c["value"].get<std::string>());
    tx.data = fromHex(c["data"].get<std::string>());
    tx.operation = c["operation"].get<std::uint8_t>();
    tx.safeTxGas = parseU256(c["safeTxGas"].get<std::string>());
    tx.baseGas = parseU256(c["baseGas"].get<std::string>());
    tx.gasPrice = parseU256(c["gasPrice"].get<std::string>());
    tx.gasToken = parseAddress(c["gasToken"].get<std::string>());
    tx.refundReceiver = parseAddress(c["refundReceiver"].get<std::string>());
    tx.nonce = parseU256(c["nonce"].get<std::string>());
    U256 chainId = parseU256(c["chainId"].get<std::string>());
    Address safe = parseAddress(c["safe"].get<std::string>());
    EXPECT_EQ(hex0x(safeDomainSeparator(chainId, safe)), c["domainSeparator"]);
    EXPECT_EQ(hex0x(safeTxHash(chainId, safe, tx)), c["safeTxHash"]);
    // The general path must reach the same digest as the direct one above.
    EXPECT_EQ(hex0x(eip712Hash(safeTxTypedData(chainId, safe, tx))), c["safeTxHash"]);
  }
}

TEST(SafeTx, EveryFieldChangesTheHash) {
  const Hash256 base = safeTxHash(1, kSafe, referenceTx());
  // Nine copies of the reference, each changed in a single field. Flipping the lowest bit of the
  // last address byte turns 0x22 into 0x23, which must already be enough.
  std::vector<SafeTx> variants(9, referenceTx());
  variants[0].to[19] ^= 1;
  variants[1].value += 1;
  // One zero byte is different from no data at all.
  variants[2].data = {0x00};
  variants[3].operation = 1;
  variants[4].safeTxGas = 1;
  variants[5].baseGas = 1;
  variants[6].gasPrice = 1;
  variants[7].gasToken[0] = 1;
  variants[8].refundReceiver[0] = 1;
  for (std::size_t i = 0; i < variants.size(); ++i)
    EXPECT_NE(safeTxHash(1, kSafe, variants[i]), base) << i;
  // The chain id enters through the domain separator, not the transaction.
  EXPECT_NE(safeTxHash(2, kSafe, referenceTx()), base);
  // Operation 1 hashes normally above, while 2 must be refused instead of hashed.
  EXPECT_THROW(safeTxStructHash([] {
                 auto t = referenceTx();
                 t.operation = 2;
                 return t;
               }()),
               pv::Error);
}

}  // namespace
}  // namespace pv::codec
