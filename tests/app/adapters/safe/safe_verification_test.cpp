// Safe proposals as a cosigner would send them: a 2-of-3 vault whose owners' keys are known, a
// valid signed document per action, and one document per way of tampering with it. Calldata is
// written out by hand so the checks are not compared with the encoder they rely on.

#include "app/adapters/safe/safe_verification.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/adapters/proposal_verification.hpp"
#include "app/adapters/safe/safe_backend_ref.hpp"
#include "app/codec/evm/safe_tx.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/error_of.hpp"

namespace pv::adapters::safe {
namespace {

using domain::Action;
using domain::Approval;
using domain::CancelAction;
using domain::ChangeSignersAction;
using domain::Proposal;
using domain::TransferAction;
using domain::Vault;

// The vault's and the first recipient's addresses consist of digits only, so they have no letter
// case to get wrong. The mixed-case ones are in checksum form. kOtherSafe also stands in for a
// second token contract in one of the cases below.
const std::string kSafe = "0x1111111111111111111111111111111111111111";
const std::string kOtherSafe = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const std::string kRecipient = "0x2222222222222222222222222222222222222222";
const std::string kOtherRecipient = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string kToken = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48";
const std::string kNewOwner = "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb";
const std::string kSentinel = "0x0000000000000000000000000000000000000001";

// A repeated byte gives fixed keys, so addresses and signatures are the same in every run. n must
// not be 0, because zero is not a valid secp256k1 private key.
codec::Bytes key(int n) {
  return codec::Bytes(32, static_cast<std::uint8_t>(n));
}

// Derived from the key, so whatever key(n) signs recovers to this address. The checksum writing
// matters too, because recovered approvals are compared with it as text.
std::string owner(int n) {
  return codec::toChecksumAddress(codec::addressOfPublicKey(codec::publicKeyOf(key(n))));
}

// Any number other than 1, 2 and 3 would do: its key signs correctly but belongs to no owner of
// the vault.
const int kOutsider = 9;

// The id is derived from the same three parts that are stored, so a vault made for another chain
// or address is consistent in itself. Its signers remain the three EVM owners even then.
Vault vault(const std::string& chain = "evm", const std::string& networkId = "11155111",
            const std::string& address = kSafe) {
  Vault v;
  v.chain = chain;
  v.networkId = networkId;
  v.address = address;
  v.id = domain::vaultIdOf(chain, networkId, address);
  v.threshold = 2;
  v.signers = {{owner(1), {}}, {owner(2), {}}, {owner(3), {}}};
  return v;
}

// The word native takes the place of a contract address for the chain's own coin. Amounts of it
// are in wei.
domain::Token eth() {
  return {"evm", "11155111", "native", "Ether", "ETH", 18, {}, {}};
}
domain::Token usdc(const std::string& address = kToken) {
  return {"evm", "11155111", address, "USD Coin", "USDC", 6, {}, {}};
}

// ABI words, hand-made.
std::string word(const std::string& hexDigits) {
  // Pads on the left to the 32 bytes of an ABI word: the 40 digits of an address get 24 zeros in
  // front. The input may have at most 64 digits, since the unsigned subtraction would wrap around
  // beyond that.
  return std::string(64 - hexDigits.size(), '0') + hexDigits;
}
std::string addressWord(const std::string& address) {
  return word(codec::toHex(codec::parseAddress(address)));
}
// A 4-byte selector followed by two words, so 68 bytes in all. The amount is passed as hex digits,
// not decimal.
std::string transferData(const std::string& to, const std::string& amountHex) {
  return "0xa9059cbb" + addressWord(to) + word(amountHex);
}
std::string addOwnerData(const std::string& newOwner, const std::string& threshold) {
  return "0x0d582f13" + addressWord(newOwner) + word(threshold);
}
// The Safe stores its owners as a linked list, so a removal has to name the owner just before the
// removed one as well.
std::string removeOwnerData(const std::string& prev, const std::string& removed,
                            const std::string& threshold) {
  return "0xf8dc5dd9" + addressWord(prev) + addressWord(removed) + word(threshold);
}
std::string changeThresholdData(const std::string& threshold) {
  return "0x694e80c3" + word(threshold);
}

// Holds the transaction fields that a document carries. The nonce default of 5 agrees with the
// default of cancelAt, so a plain cancel document is consistent without naming either.
struct Call {
  std::string to, value, data, nonce = "5";
};

// The hash is left empty because it is computed from the other fields. signedWith fills it in
// afterwards.
SafeBackendRef refOf(const Call& call) {
  return {"", call.to, call.value, call.data, call.nonce};
}

// The same key and digest must give the same signature each time, because expected approvals are
// produced by calling this again and comparing the text.
std::string signatureBy(int n, const codec::Hash256& digest) {
  return codec::toHex(codec::signDigest(digest, key(n)), true);
}

// Takes the digest separately from the call, so a test can also sign a hash that the carried
// fields do not produce. The id and the carried hash both come from that digest and so always
// agree with each other. Signer n approves n milliseconds after the base time, which lets a test
// tell the approvals apart.
Proposal signedWith(Action action, const Call& call, const codec::Hash256& digest,
                    std::vector<int> signers = {1}) {
  SafeBackendRef ref = refOf(call);
  ref.safeTxHash = codec::toHex(digest, true);
  Proposal p;
  p.id = ref.safeTxHash;
  p.vaultId = vault().id;
  p.action = std::move(action);
  p.createdAt = 1'700'000'000'000;
  p.backendRef = writeSafeBackendRef(ref);
  for (int n : signers)
    p.approvals.push_back({owner(n), 1'700'000'000'000 + n, signatureBy(n, digest), {}});
  return p;
}

// A document whose carried fields produce its hash for `hashedFor`, signed by `signers`.
Proposal document(Action action, const Call& call, std::vector<int> signers = {1},
                  const Vault& hashedFor = vault()) {
  // Only the hash depends on hashedFor. The document is still addressed to the default vault, so
  // one hashed for another Safe or chain gets past the address check and is refused for its
  // digest.
  return signedWith(std::move(action), call, computeSafeTxHash(hashedFor, refOf(call)),
                    std::move(signers));
}

// Edits the JSON directly and neither rehashes nor signs again, so the id and approvals keep
// belonging to the transaction as it was. Malformed values such as a short address can be planted
// this way too.
Proposal withCarried(Proposal p, const char* field, const std::string& value) {
  auto ref = nlohmann::json::parse(p.backendRef);
  ref[field] = value;
  p.backendRef = ref.dump();
  return p;
}

// The SafeTx of `call` with one of the fields a document does not carry changed.
codec::Hash256 hashWith(const Call& call, const std::function<void(codec::SafeTx&)>& change) {
  // safeTxOf supplies the fields a document leaves out. Since a verifier can only rebuild the hash
  // from the carried ones, an operation or gas price signed with another value shows up as a
  // digest mismatch.
  codec::SafeTx tx = safeTxOf(refOf(call));
  change(tx);
  return codec::safeTxHash(11155111, codec::parseAddress(kSafe), tx);
}

// These constants have to stay below the strings and helpers they use, because globals of one file
// are initialised from top to bottom.
const Call kNativeCall{kRecipient, "1000", "0x"};
// The transaction goes to the token contract with no coin attached, and the real recipient sits in
// the calldata. 16e360 is hexadecimal for 1500000, which is 1.5 USDC.
const Call kTokenCall{kToken, "0", transferData(kRecipient, "16e360")};  // 1500000
// Owner changes are calls of the Safe to itself, so the target is the vault's own address.
const Call kAddCall{kSafe, "0", addOwnerData(kNewOwner, "2")};
// The vault lists its owners as 1, 2, 3, so the one before owner 3 is owner 2.
const Call kRemoveCall{kSafe, "0", removeOwnerData(owner(2), owner(3), "2")};
const Call kThresholdCall{kSafe, "0", changeThresholdData("3")};
// An empty call from the Safe to itself without value has no effect beyond using up the nonce.
const Call kCancelCall{kSafe, "0", "0x"};

// The defaults of these builders state exactly what the matching call constants perform. A test
// that overrides one argument therefore creates a single disagreement between the stated action
// and the transaction.
Action nativeTransfer(std::uint64_t raw = 1000, const std::string& to = kRecipient) {
  return TransferAction{{eth(), raw}, to};
}
Action tokenTransfer(std::uint64_t raw = 1500000, const std::string& to = kRecipient,
                     const std::string& token = kToken) {
  return TransferAction{{usdc(token), raw}, to};
}
Action addSigner(const std::string& address = kNewOwner, int threshold = 2) {
  return ChangeSignersAction{{{address}}, {}, threshold};
}
Action removeSigner(const std::string& address, int threshold = 2) {
  return ChangeSignersAction{{}, {address}, threshold};
}
Action newThreshold(int threshold) {
  return ChangeSignersAction{{}, {}, threshold};
}
Action cancelAt(const std::string& nonce = "5") {
  return CancelAction{nonce};
}

// Returns the refusal as text, or "no error" when the document is accepted. The adapter registry
// is empty, so the Safe checks have to get by on the document and vault alone, without chain
// state.
std::string verify(const Proposal& p, const Vault& v = vault()) {
  return test::errorOf([&] {
    domain::ChainAdapters adapters;
    test::runOnce(verifyImportedProposal(adapters, v, p));
  });
}

std::string tampered(const std::string& sentence) {
  return sentence + " (possible tampering)";
}

// The other tests take their hashes from the code under test, so a mistake shared by building and
// checking would cancel out there. A fixed value from elsewhere exposes it.
TEST(SafeVerification, HashMatchesAnIndependentlyComputedSafeTxHash) {
  // The same SafeTx as the codec's reference example (chain 11155111, 1000 wei at nonce 5).
  EXPECT_EQ(document(nativeTransfer(), kNativeCall).id,
            "0x9fae355b7adfb173879e470766fb1dddeb8731939036634cc7a13e9314d7891d");
}

// The vault needs two approvals to execute, yet documents with one are accepted: an import
// requires a single signature from an owner. A signature by an outsider beside it does no harm.
TEST(SafeVerification, AcceptsUntamperedDocuments) {
  struct Case {
    const char* name;
    Proposal doc;
  } cases[] = {
      {"native transfer", document(nativeTransfer(), kNativeCall)},
      {"token transfer", document(tokenTransfer(), kTokenCall)},
      {"add signer", document(addSigner(), kAddCall)},
      {"remove signer", document(removeSigner(owner(3)), kRemoveCall)},
      {"change threshold", document(newThreshold(3), kThresholdCall)},
      {"cancel", document(cancelAt(), kCancelCall)},
      {"signed by all three", document(nativeTransfer(), kNativeCall, {1, 2, 3})},
      {"outsider first, signer second", document(nativeTransfer(), kNativeCall, {kOutsider, 2})},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.doc), "no error") << c.name;

  // Letter case of hashes and addresses carries no meaning.
  Proposal upper = document(tokenTransfer(), kTokenCall);
  // Only a to f are raised, so the x of the 0x prefix stays lower case. The approvals are
  // untouched, because the signed digest does not depend on how the id is written.
  for (auto& ch : upper.id)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  std::get<TransferAction>(upper.action).amount.token.address =
      "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
  EXPECT_EQ(verify(upper), "no error");
}

// The expected sentence tells which check fired, so the cases also pin the order of the checks.
// Fields edited through withCarried no longer match their hash and stop at the digest. Cases built
// with document() are hashed and signed over the altered content, so they pass that point and
// reach the comparison of action and transaction.
TEST(SafeVerification, RefusesTamperedDocuments) {
  const Proposal native = document(nativeTransfer(), kNativeCall);
  const std::string digest = tampered("Carried fields do not produce the stated EIP-712 digest");
  const std::string recipient = tampered("Transaction pays a different recipient than stated");
  const std::string amount = tampered("Transaction moves a different amount than stated");
  const std::string notTokenTransfer =
      tampered("Carried transaction is not a recognised token transfer");
  const std::string notPerformed =
      tampered("Stated signer change is not what the transaction performs");
  const std::string threshold = tampered("Signer change sets a different threshold than stated");
  const std::string noSigner =
      tampered("Envelope carries no signature from a signer of this vault");

  Proposal otherVaultId = native;
  // Only the address label changes here. The hash and the signature still belong to the default
  // vault, so this shows that the label is checked in its own right.
  otherVaultId.vaultId = domain::vaultIdOf("evm", "11155111", kOtherSafe);
  Proposal otherId = native;
  // A genuine hash, but of the same transfer at nonce 6 instead of 5. It serves as a wrong id and
  // also as a wrong carried hash in the cases below.
  otherId.id = document(nativeTransfer(), {kRecipient, "1000", "0x", "6"}).id;
  Proposal unsigned_ = native;
  unsigned_.approvals.clear();
  Proposal signerFieldOnly = native;
  // The approval still names a real owner. Without a signature that name proves nothing, so the
  // result is the same as for no approvals at all.
  signerFieldOnly.approvals[0].signature.reset();

  // Two cases cut up their calldata. The other selector replaces the first 10 characters, 0x and
  // eight digits, and keeps both words. The dirty address swaps two of the 24 padding zeros for
  // ff, so the word keeps its 64 digits but is no longer a clean address.
  struct Case {
    const char* name;
    Proposal doc;
    std::string expected;
  } cases[] = {
      // The envelope.
      {"another vault's id", otherVaultId, tampered("Proposal is addressed to a different vault")},
      {"unreadable backendRef",
       [&] {
         Proposal p = native;
         p.backendRef = "not json";
         return p;
       }(),
       tampered("Proposal carries no readable transaction")},
      {"to changed", withCarried(native, "to", kOtherRecipient), digest},
      {"value changed", withCarried(native, "value", "1001"), digest},
      {"data changed", withCarried(native, "data", "0x00"), digest},
      {"nonce changed", withCarried(native, "nonce", "6"), digest},
      {"safeTxHash changed", withCarried(native, "safeTxHash", otherId.id), digest},
      {"malformed to", withCarried(native, "to", "0x1234"), digest},
      {"hashed for another Safe",
       document(nativeTransfer(), kNativeCall, {1}, vault("evm", "11155111", kOtherSafe)), digest},
      {"hashed for another chain", document(nativeTransfer(), kNativeCall, {1}, vault("evm", "1")),
       digest},
      {"delegate call",
       signedWith(nativeTransfer(), kNativeCall,
                  hashWith(kNativeCall, [](auto& tx) { tx.operation = 1; })),
       digest},
      {"gas refund",
       signedWith(nativeTransfer(), kNativeCall,
                  hashWith(kNativeCall, [](auto& tx) { tx.gasPrice = 1; })),
       digest},
      {"id of another proposal", otherId,
       tampered("Proposal id does not match the carried transaction")},
      {"signed by an outsider only", document(nativeTransfer(), kNativeCall, {kOutsider}),
       noSigner},
      {"no signatures", unsigned_, noSigner},
      {"an approval without its signature", signerFieldOnly, noSigner},

      // Native transfers.
      {"native: other recipient", document(nativeTransfer(1000, kOtherRecipient), kNativeCall),
       recipient},
      {"native: other amount", document(nativeTransfer(999), kNativeCall), amount},
      {"native: calldata", document(nativeTransfer(), {kRecipient, "1000", "0x00"}),
       tampered("Native transfer carries unexpected calldata")},

      // Token transfers.
      {"token: one extra byte",
       document(tokenTransfer(), {kToken, "0", transferData(kRecipient, "16e360") + "00"}),
       notTokenTransfer},
      {"token: other selector",
       document(tokenTransfer(),
                {kToken, "0", "0x23b872dd" + transferData(kRecipient, "16e360").substr(10)}),
       notTokenTransfer},
      {"token: other token", document(tokenTransfer(1500000, kRecipient, kOtherSafe), kTokenCall),
       tampered("Transaction moves a different token than stated")},
      {"token: native value", document(tokenTransfer(), {kToken, "1", kTokenCall.data}),
       tampered("Token transfer carries a native value transfer")},
      {"token: other recipient", document(tokenTransfer(1500000, kOtherRecipient), kTokenCall),
       recipient},
      {"token: other amount", document(tokenTransfer(1500001), kTokenCall), amount},

      // Signer changes.
      {"two additions",
       document(ChangeSignersAction{{{kNewOwner}, {kOtherRecipient}}, {}, 2}, kAddCall),
       notPerformed},
      {"addition and removal",
       document(ChangeSignersAction{{{kNewOwner}}, {owner(3)}, 2}, kAddCall), notPerformed},
      {"stated addition, performs changeThreshold",
       document(addSigner(), {kSafe, "0", changeThresholdData("2")}), notPerformed},
      {"adds another owner", document(addSigner(kOtherRecipient), kAddCall),
       tampered("Transaction adds a different signer than stated")},
      {"addition with another threshold", document(addSigner(kNewOwner, 1), kAddCall), threshold},
      {"removes another owner", document(removeSigner(owner(2)), kRemoveCall),
       tampered("Transaction removes a different signer than stated")},
      {"removal with another threshold", document(removeSigner(owner(3), 1), kRemoveCall),
       threshold},
      {"other threshold", document(newThreshold(2), kThresholdCall), threshold},
      {"signer change with value", document(addSigner(), {kSafe, "1", kAddCall.data}),
       tampered("Signer change carries a value transfer")},
      {"signer change aimed elsewhere", document(addSigner(), {kOtherSafe, "0", kAddCall.data}),
       tampered("Signer change is aimed at a contract other than this vault")},
      {"unrecognised calldata", document(addSigner(), {kSafe, "0", kTokenCall.data}),
       tampered("Carried transaction is not a recognised signer change")},
      {"owner call with dirty address bits",
       document(
           addSigner(),
           {kSafe, "0", "0x0d582f13" + word("ff" + addressWord(kNewOwner).substr(2)) + word("2")}),
       tampered("Carried transaction is not a recognised signer change")},

      // Cancels.
      {"cancel of another nonce", document(cancelAt("6"), kCancelCall),
       tampered("Cancellation is for a different nonce than stated")},
      {"cancel that pays", document(cancelAt(), {kSafe, "1", "0x"}),
       tampered("Cancellation does something other than use up the nonce")},
      {"cancel that calls", document(cancelAt(), kThresholdCall),
       tampered("Cancellation does something other than use up the nonce")},
      {"cancel aimed elsewhere", document(cancelAt(), {kRecipient, "0", "0x"}),
       tampered("Cancellation does something other than use up the nonce")},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.doc), c.expected) << c.name;
}

TEST(SafeVerification, RecoveryByteZeroOrOneReadsAs27Or28) {
  // Covers several keys because the recovery byte differs from signature to signature, and each of
  // the two values needs its own replacement.
  for (int n : {1, 2, 3}) {
    Proposal p = document(nativeTransfer(), kNativeCall, {n});
    std::string& sig = *p.approvals[0].signature;
    const std::string original = sig;
    // The text is 0x, then 128 digits for r and s, then two for v, so v starts at offset 130. The
    // value 27 is rewritten as 00 and 28 as 01.
    const int v = std::stoi(sig.substr(130), nullptr, 16);
    sig = sig.substr(0, 130) + (v == 27 ? "00" : "01");
    EXPECT_EQ(verify(p), "no error") << n;
    auto approvals = recoverVaultApprovals(vault(), p);
    ASSERT_EQ(approvals.size(), 1u);
    // Recovery does not pass the short form on: the returned signature has its 27 or 28 back and
    // equals the original text.
    EXPECT_EQ(approvals[0].signature, original);
  }
  // Any other length is used as it is, and recovers nothing.
  Proposal p = document(nativeTransfer(), kNativeCall);
  *p.approvals[0].signature += "00";
  // The extra byte makes 66 bytes. The first 65 are still a valid signature, but they are not
  // picked out, so no owner is found.
  EXPECT_EQ(verify(p), tampered("Envelope carries no signature from a signer of this vault"));
}

TEST(SafeVerification, RecoveredApprovalsTrustOnlyTheSignatures) {
  // The order matters for the expectation below: an outsider, owner 2 twice, then owner 1, each
  // signing the same digest.
  Proposal p = document(nativeTransfer(), kNativeCall, {kOutsider, 2, 2, 1});
  const auto digest = computeSafeTxHash(vault(), refOf(kNativeCall));
  p.approvals[0].signer = owner(3);  // an outsider's signature claiming to be owner 3
  p.approvals[1].signer = owner(1);  // owner 2's signature under owner 1's name
  p.approvals[1].at = 111;
  p.approvals[2].at = 222;                                         // owner 2 again
  p.approvals[3].signature = p.approvals[3].signature->substr(2);  // no 0x prefix
  p.approvals.push_back({owner(3), 333, std::nullopt, {}});        // no signature: proves nothing
  for (auto& a : p.approvals) {
    // Lower-case the claimed signers: the result must not take its writing from them.
    for (auto& ch : a.signer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }

  // The outsider is gone, and so is the approval without a signature. Owner 2 appears once, with
  // the time of its first approval, 111 and not 222. The order follows the document and not the
  // owner list, names are in checksum form, and the missing 0x is back.
  const std::vector<Approval> expected = {
      {owner(2), 111, signatureBy(2, digest), {}},
      {owner(1), 1'700'000'000'001, signatureBy(1, digest), {}},
  };
  EXPECT_EQ(recoverVaultApprovals(vault(), p), expected);

  Proposal unreadable = p;
  unreadable.backendRef = "[";
  // A document that cannot be read yields an empty list and not an exception. The same holds for
  // one without a carried hash and for a vault on a chain other than EVM.
  EXPECT_TRUE(recoverVaultApprovals(vault(), unreadable).empty());
  EXPECT_TRUE(recoverVaultApprovals(vault(), withCarried(p, "safeTxHash", "")).empty());
  EXPECT_TRUE(recoverVaultApprovals(vault("solana", "devnet"), p).empty());
}

TEST(SafeVerification, OtherChainsAreRefusedAtTheEntry) {
  const Proposal native = document(nativeTransfer(), kNativeCall);
  // Addresses the document to the given vault before verifying. Without the matching vaultId every
  // case would end at the address check and never get to the rules of its chain.
  auto at = [&](const Vault& v, Action action) {
    Proposal p = native;
    p.vaultId = v.id;
    p.action = std::move(action);
    return verify(p, v);
  };
  const Vault tron = vault("tron", "nile", "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8");
  const Vault solana = vault("solana", "devnet", "7ZKqAiBbyqC5bdzMtoo9jMzP7Jp2sWZ1k2rT8Fr5yKfy");
  const Vault unknown = vault("bitcoin", "main", "bc1q");
  // A Safe document carries no TRON transaction.
  EXPECT_EQ(at(tron, nativeTransfer()), tampered("Proposal carries no readable transaction"));
  // The registry in verify() is empty, so nothing can supply the chain state that a Solana
  // proposal is checked against.
  EXPECT_EQ(at(solana, newThreshold(2)), "Proposal cannot be verified against chain state");
  EXPECT_EQ(at(unknown, nativeTransfer()),
            "Unsupported chain \"bitcoin\" for an imported proposal");
  // The cancel rule comes before the rules of the single chains: even the unknown chain gets this
  // refusal and not the one about being unsupported.
  for (const Vault& v : {tron, solana, unknown})
    EXPECT_EQ(at(v, cancelAt()), tampered("Only a Safe vault can cancel a nonce")) << v.chain;
  // The vault check comes first.
  Proposal elsewhere = native;
  // This proposal is wrong in two ways, a cancel outside a Safe and an id that belongs to another
  // vault. The sentence returned shows which check runs first.
  elsewhere.action = cancelAt();
  EXPECT_EQ(verify(elsewhere, tron), tampered("Proposal is addressed to a different vault"));
}

TEST(SafeVerification, SignerCheckCanBeLeftToTheCaller) {
  // The adapter checks a document before the first approval exists.
  Proposal p = document(addSigner(), kAddCall, {});
  // The document is consistent but nobody has signed it. With the last argument false that is
  // accepted, and with true the same document is refused, so the flag governs the signer check
  // alone.
  EXPECT_EQ(test::errorOf([&] { verifySafeEnvelope(vault(), p, false); }), "no error");
  EXPECT_EQ(test::errorOf([&] { verifySafeEnvelope(vault(), p, true); }),
            tampered("Envelope carries no signature from a signer of this vault"));
  // The stored hash was made for nonce 5, so the fields with nonce 6 do not reproduce it and no
  // hash is returned.
  EXPECT_FALSE(
      matchingSafeTxHash(vault(), *readSafeBackendRef(withCarried(p, "nonce", "6").backendRef)));
}

TEST(SafeVerification, ChainStateUnavailableKeepsItsCause) {
  // The outer error has a fixed sentence of its own, and the error passed in remains available
  // through cause(). Callers can show the first and still find out why the chain could not be
  // read.
  const ChainStateUnavailableError error(Error("Only 0 of 2 RPC endpoints answered"));
  EXPECT_STREQ(error.what(), "Proposal could not be verified against chain state");
  ASSERT_TRUE(error.cause());
  EXPECT_EQ(error.cause()->message(), "Only 0 of 2 RPC endpoints answered");
}

}  // namespace
}  // namespace pv::adapters::safe
