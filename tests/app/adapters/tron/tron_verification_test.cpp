// TRON proposals as a cosigner would send them: a 2-of-3 vault whose signers' keys are known,
// transactions written in the node's JSON form, encoded with the codec and signed, and one
// document per way of tampering with them. TRC-20 calldata is written out by hand.

#include "app/adapters/tron/tron_verification.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/adapters/proposal_verification.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/error_of.hpp"

namespace pv::adapters::tron {
namespace {

using domain::Action;
using domain::Approval;
using domain::CancelAction;
using domain::ChangeSignersAction;
using domain::Proposal;
using domain::TransferAction;
using domain::Vault;

// Keys 1 to 3 are the vault's signers; the others stand for accounts and contracts.
constexpr int kNewSigner = 4;
// Account that BuiltPermissionUpdateConvertsExactlyTheAccount turns into a vault. Its number
// differs from those of the signers, so the account's own key is not among the keys the update
// must install.
constexpr int kCreator = 5;
// Key 7 serves just to derive the vault's address. No signature in these tests is made with it,
// since the vault is controlled through the keys of its signers.
constexpr int kVaultAccount = 7;
constexpr int kRecipient = 8;
// Used both as a stranger's account and as a real signing key: its signatures are well formed and
// recover to an address, but that address is not in vault().
constexpr int kOutsider = 9;
constexpr int kToken = 10;
constexpr int kOtherRecipient = 11;
constexpr int kOtherToken = 12;

// The byte n repeated 32 times, so key(4) is 0x04 over and over, and addresses and transaction ids
// come out the same on each run. Keep n below 255: a key of 0xff bytes lies above the secp256k1
// group order, and the cast wraps larger numbers, so 257 would give the same key as 1.
codec::Bytes key(int n) {
  return codec::Bytes(32, static_cast<std::uint8_t>(n));
}
// The 20-byte address without a network prefix. Token calldata needs this bare form, while
// base58() and written() put the TRON form on top of it.
codec::Address evmAddress(int n) {
  return codec::addressOfPublicKey(codec::publicKeyOf(key(n)));
}
std::string base58(int n) {
  return tronAddressForm(evmAddress(n));
}
// The node writes hex addresses, or base58 ones when `visible` is set.
std::string written(int n, bool visible) {
  // The hex form is the prefix 41 followed by the 40 digits of the 20-byte address, 42 digits in
  // total.
  return visible ? base58(n) : "41" + codec::toHex(evmAddress(n));
}

// The trusted side of each check: signers 1 to 3 with a threshold of 2. Documents are compared
// with this value, so changing the signers or the threshold here also changes what the
// signer-change cases must state and carry.
Vault vault() {
  Vault v;
  v.chain = "tron";
  v.networkId = "nile";
  v.address = base58(kVaultAccount);
  // The id is derived from the three fields set above, so they must be filled in first. document()
  // copies the same id into its proposals, which makes them addressed to this vault by default.
  v.id = domain::vaultIdOf(v.chain, v.networkId, v.address);
  v.threshold = 2;
  v.signers = {{base58(1), {}}, {base58(2), {}}, {base58(3), {}}};
  return v;
}

domain::Token trx() {
  return {"tron", "nile", "native", "Tronix", "TRX", 6, {}, {}};
}
// The contract address is the part that varies. Symbol and decimals stay the same for any number,
// so the "other token" case differs from the carried call by address alone.
domain::Token usdt(int token = kToken) {
  return {"tron", "nile", base58(token), "Tether USD", "USDT", 6, {}, {}};
}

// The defaults of trxTo() and trxTransfer() must stay equal, recipient 8 and 1000000 raw units,
// because the accepted cases pair the two without arguments.
Action trxTo(int to = kRecipient, std::uint64_t raw = 1'000'000) {
  return TransferAction{{trx(), raw}, base58(to)};
}
// Counterpart of transferData(): the default 1500000 is 0x16e360, the amount written into the
// calldata. Change both together.
Action tokenTo(int to = kRecipient, std::uint64_t raw = 1'500'000, int token = kToken) {
  return TransferAction{{usdt(token), raw}, base58(to)};
}
// States a difference, while the transaction carries the complete resulting key list. Removing
// signer 3 is signerChange({}, {3}, 2) here and layout({1, 2}, 2) on the chain side, and
// verification has to bring the two together. The threshold is stated even when it stays the same.
Action signerChange(std::vector<int> add, std::vector<int> remove, int threshold) {
  ChangeSignersAction change;
  for (int n : add) change.add.push_back({base58(n)});
  for (int n : remove) change.remove.push_back(base58(n));
  change.newThreshold = threshold;
  return change;
}
Action addSigner(int n = kNewSigner) {
  return signerChange({n}, {}, 2);
}

// ---- transactions in the node's JSON form ----------------------------------------------------

Json contractOf(const std::string& type, Json value, std::optional<int> permissionId) {
  Json contract = {
      {"parameter",
       {{"value", std::move(value)}, {"type_url", "type.googleapis.com/protocol." + type}}},
      {"type", type}};
  // Permission_id sits next to "parameter", outside the contract's value. Transfers pass 2,
  // matching the id that activePermission() writes, and account permission updates pass nothing,
  // so the member is absent.
  if (permissionId) contract["Permission_id"] = *permissionId;
  return contract;
}

// `amount` is a Json rather than an integer so that a case can write it as text ("1000000") or
// pass null. `from` exists for transactions that another account sends.
Json trxTransfer(int to = kRecipient, Json amount = 1'000'000, bool visible = false,
                 int from = kVaultAccount) {
  Json value = {{"owner_address", written(from, visible)}, {"to_address", written(to, visible)}};
  // A null amount omits the member instead of writing a JSON null, which is what the "TRX: no
  // amount" case needs.
  if (!amount.is_null()) value["amount"] = std::move(amount);
  return contractOf("TransferContract", std::move(value), 2);
}

// Left-pads to one 32-byte ABI word: the 40 digits of an address get 24 zeros and "16e360" gets
// 58. The input must not exceed 64 digits, as the unsigned subtraction would otherwise wrap round
// to a huge length.
std::string word(const std::string& hexDigits) {
  return std::string(64 - hexDigits.size(), '0') + hexDigits;
}
std::string transferData(int to = kRecipient, const std::string& amountHex = "16e360") {
  // Selector, recipient and amount take 8 + 64 + 64 = 136 hex digits, or 68 bytes. The length
  // cases below count on this: appending "00" makes 69 bytes and substr(0, 134) leaves 67.
  return "a9059cbb" + word(codec::toHex(evmAddress(to))) + word(amountHex);  // 1500000
}
// Takes the calldata as finished text, so a case can pass a wrong length or selector and still get
// a transaction that is properly encoded, hashed and signed.
Json trc20Transfer(const std::string& data = transferData(), bool visible = false,
                   int token = kToken) {
  return contractOf("TriggerSmartContract",
                    {{"data", data},
                     {"owner_address", written(kVaultAccount, visible)},
                     {"contract_address", written(token, visible)}},
                    2);
}

// Each signer once at weight 1 unless `weights` says otherwise.
Json permission(const char* name, const std::vector<int>& signers, int threshold, bool visible,
                const std::vector<int>& weights = {}) {
  Json keys = Json::array();
  // `weights` may be shorter than `signers`, and the keys beyond its end get weight 1. With four
  // signers, {2} raises the first key only and {1, 2} the second only.
  for (std::size_t i = 0; i < signers.size(); ++i)
    keys.push_back({{"address", written(signers[i], visible)},
                    {"weight", i < weights.size() ? weights[i] : 1}});
  return {{"permission_name", name}, {"threshold", threshold}, {"keys", std::move(keys)}};
}
Json ownerPermission(const std::vector<int>& signers, int threshold, bool visible = false,
                     const std::vector<int>& weights = {}) {
  return permission("owner", signers, threshold, visible, weights);
}
Json activePermission(const std::vector<int>& signers, int threshold, bool visible = false,
                      const std::vector<int>& weights = {}) {
  Json p = permission("active", signers, threshold, visible, weights);
  p["type"] = "Active";
  // The same number that the transfers send as Permission_id. The "second active permission" case
  // adds another entry with id 3.
  p["id"] = 2;
  p["operations"] = "7fff1fc0033e0300000000000000000000000000000000000000000000000000";
  return p;
}
// A null owner or actives leaves that member out.
Json permissionUpdate(Json owner, Json actives, bool visible = false, int account = kVaultAccount) {
  // Leaving a member out differs from sending it empty: null actives produce no "actives" at all,
  // while Json::array() produces an empty list. Both have a case below and both must be refused.
  Json value = {{"owner_address", written(account, visible)}};
  if (!owner.is_null()) value["owner"] = std::move(owner);
  if (!actives.is_null()) value["actives"] = std::move(actives);
  return contractOf("AccountPermissionUpdateContract", std::move(value), std::nullopt);
}
// The layout the adapter builds: owner and active alike.
Json layout(const std::vector<int>& signers, int threshold, bool visible = false,
            int account = kVaultAccount) {
  return permissionUpdate(ownerPermission(signers, threshold, visible),
                          Json::array({activePermission(signers, threshold, visible)}), visible,
                          account);
}

// Signs the id it is given and knows nothing of the transaction it ends up in. Passing another
// transaction's id therefore yields a genuine signature by a vault signer that does not cover the
// carried transaction.
std::string signatureBy(int n, const std::string& txId) {
  codec::Hash256 digest;
  // The id must decode to exactly 32 bytes, which is what makes the copy into the fixed-size
  // digest fit.
  const auto bytes = codec::fromHexSized(txId, digest.size());
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return codec::toHex(codec::signDigest(digest, key(n)));
}

// A transaction of `contract` (none when null), signed by `signers` in that order.
Json transaction(const Json& contract, const std::vector<int>& signers = {1},
                 bool visible = false) {
  // Block reference, expiration and timestamp are constants, so equal contracts give equal
  // transaction ids. Cases that build the same transaction twice, or take an id from one built
  // elsewhere, depend on this.
  Json raw = {{"contract", Json::array()},
              {"ref_block_bytes", "3a4b"},
              {"ref_block_hash", "0123456789abcdef"},
              {"expiration", 1'700'086'100'000},
              {"timestamp", 1'700'000'000'000}};
  // With a null contract the array stays present but empty, so the transaction still encodes and
  // hashes and reaches the check for a missing contract call.
  if (!contract.is_null()) raw["contract"].push_back(contract);
  if (member(contract, "type") == "TriggerSmartContract") raw["fee_limit"] = 84'000'000;
  // The bytes come from `raw`, so this must happen after the last change to it and before it is
  // moved into `tx`. The id is the hash of these bytes, which keeps raw_data, raw_data_hex and
  // txID consistent until a case edits one of them.
  const auto bytes = codec::encodeTronRawData(nlohmann::json(raw), visible);
  Json tx = {{"visible", visible},
             {"txID", codec::toHex(codec::tronTxId(bytes))},
             {"raw_data", std::move(raw)},
             {"raw_data_hex", codec::toHex(bytes)}};
  // No signers means no "signature" member at all, the form the built-transaction tests use. The
  // id depends on the raw data alone, so signing or not signing leaves it unchanged.
  if (!signers.empty()) {
    tx["signature"] = Json::array();
    for (int n : signers) tx["signature"].push_back(signatureBy(n, tx["txID"]));
  }
  return tx;
}

// Joins a stated action to a carried transaction without comparing them, so a mismatch is made
// simply by passing two that disagree. The proposal id is taken from the transaction's txID, and
// approvals are left empty.
Proposal document(Action action, const Json& tx) {
  Proposal p;
  p.id = tx["txID"].get<std::string>();
  p.vaultId = vault().id;
  p.action = std::move(action);
  p.createdAt = 1'700'000'000'000;
  p.backendRef = Json{{"tx", tx}}.dump();
  return p;
}

// Edits the carried transaction in place and recomputes nothing: raw_data_hex, txID, the
// signatures and the proposal's id keep their old values unless the edit changes them. An edit to
// txID usually needs a matching edit to p.id, or the id check may be the one that answers.
Proposal withTx(Proposal p, const std::function<void(Json&)>& edit) {
  Json ref = Json::parse(p.backendRef);
  edit(ref["tx"]);
  p.backendRef = ref.dump();
  return p;
}

// Runs the import check to its end on a local io_context, with an adapter set to which nothing was
// added. The result is the error's text, or "no error" when nothing is thrown, so accepted and
// refused cases are compared in the same way.
std::string verify(const Proposal& p) {
  return test::errorOf([&] {
    domain::ChainAdapters adapters;
    asio::io_context io;
    test::runOnce(io, verifyImportedProposal(adapters, vault(), p));
  });
}

std::string tampered(const std::string& sentence) {
  return sentence + " (possible tampering)";
}

// Shared by several cases. They are const, and withTx() edits a copy parsed out of backendRef, so
// one case cannot disturb another.
const Json kTrx = transaction(trxTransfer());
const Json kToken20 = transaction(trc20Transfer());
const Json kAddition = transaction(layout({1, 2, 3, kNewSigner}, 2));

TEST(TronVerification, AcceptsUntamperedDocuments) {
  // `visible` goes to the contract builder and to transaction() alike, as the first selects how
  // addresses are written and the second what the envelope declares. These three documents are
  // signed by signers 1, 2 and 3 in turn, each alone: one vault signature is enough for import
  // although the threshold is 2.
  const Json visibleTrx = transaction(trxTransfer(kRecipient, 1'000'000, true), {1}, true);
  const Json visibleToken = transaction(trc20Transfer(transferData(), true), {2}, true);
  const Json visibleAddition = transaction(layout({1, 2, 3, kNewSigner}, 2, true), {3}, true);
  // The "mixed forms" case writes owner keys in base58 and active keys in hex, each in its own
  // order, so keys must be compared as sets of addresses and not as text. "Outsider first" shows
  // that an unknown signature is passed over as long as a later one belongs to the vault.
  struct Case {
    const char* name;
    Proposal doc;
  } cases[] = {
      {"TRX transfer", document(trxTo(), kTrx)},
      {"TRX transfer, visible form", document(trxTo(), visibleTrx)},
      {"TRX amount written as text", document(trxTo(), transaction(trxTransfer(kRecipient, "1000000")))},
      {"token transfer", document(tokenTo(), kToken20)},
      {"token transfer, visible form", document(tokenTo(), visibleToken)},
      {"add a signer", document(addSigner(), kAddition)},
      {"add a signer, visible form", document(addSigner(), visibleAddition)},
      {"remove a signer", document(signerChange({}, {3}, 2), transaction(layout({1, 2}, 2)))},
      {"replace a signer", document(signerChange({kNewSigner}, {2}, 2), transaction(layout({1, 3, kNewSigner}, 2)))},
      {"change the threshold", document(signerChange({}, {}, 3), transaction(layout({1, 2, 3}, 3)))},
      {"keys in another order and mixed forms",
       document(addSigner(),
                transaction(permissionUpdate(
                    ownerPermission({kNewSigner, 3, 2, 1}, 2, true),
                    Json::array({activePermission({2, kNewSigner, 1, 3}, 2)}))))},
      {"outsider first, signer second", document(trxTo(), transaction(trxTransfer(), {kOutsider, 2}))},
      {"signatures with 0x", withTx(document(trxTo(), kTrx), [](Json& tx) {
         tx["signature"][0] = "0x" + tx["signature"][0].get<std::string>();
       })},
      {"upper-case hex", [] {
         // Upper-cases the id, the raw bytes and the proposal's id but leaves the signature alone.
         // Hex that differs in case alone must count as the same value.
         Proposal p = withTx(document(tokenTo(), kToken20), [](Json& tx) {
           for (const char* field : {"txID", "raw_data_hex"}) {
             std::string text = tx[field];
             // std::toupper is undefined for negative values, hence the cast to unsigned char
             // first.
             for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             tx[field] = text;
           }
         });
         for (auto& c : p.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return p;
       }()},
  };
  // EXPECT lets the loop go on after a failure, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(verify(c.doc), "no error") << c.name;
}

// Each row expects one exact sentence, so it tests which check refuses the document and not just
// that one does. A row must therefore satisfy the checks that come before its own; when their
// order changes, the expected sentences may change too.
TEST(TronVerification, RefusesTamperedDocuments) {
  const Proposal trxDoc = document(trxTo(), kTrx);
  const std::string notHash = tampered("Transaction id is not the hash of the carried transaction");
  const std::string reencoding =
      tampered("Carried raw data does not match the signed transaction bytes");
  const std::string recipient = tampered("Transaction pays a different recipient than stated");
  const std::string amount = tampered("Transaction moves a different amount than stated");
  const std::string notToken = tampered("Carried transaction is not a recognised token transfer");
  const std::string noSigner =
      tampered("Envelope carries no signature from a signer of this vault");
  const std::string activeSet = tampered("Transaction produces a different signer set than stated");
  const std::string ownerSet =
      tampered("Transaction produces a different owner signer set than stated");
  // A real id, hashed from a transaction paying another recipient. It is well formed, so the cases
  // that use it fail on the mismatch and not on the format.
  const std::string otherTxId = transaction(trxTransfer(kOtherRecipient))["txID"];

  // Changes the proposal around the transaction, such as its id, vault or action, where withTx()
  // changes the transaction itself. Some cases need both to stay consistent up to the check they
  // aim at.
  auto edited = [](Proposal p, std::function<void(Proposal&)> edit) {
    edit(p);
    return p;
  };
  // The stated action is fixed, add signer 4 and keep threshold 2, and only the permission update
  // varies. The update is freshly encoded, hashed and signed by signer 1, so the envelope holds
  // and the refusal must come from comparing the permissions.
  auto signerChangeDoc = [](const Json& update) {
    return document(addSigner(), transaction(update));
  };
  // The signer set that addSigner() leads to. The "listed twice" case uses {1, 1, 2, 4}, which
  // also has four entries but lacks signer 3, so counting keys would not reveal it.
  const std::vector<int> four = {1, 2, 3, kNewSigner};

  struct Case {
    const char* name;
    Proposal doc;
    std::string expected;
  } cases[] = {
      // The envelope, in the order it is checked.
      {"another vault's id",
       edited(trxDoc, [](Proposal& p) { p.vaultId = "tron:nile:" + base58(kOutsider); }),
       tampered("Proposal is addressed to a different vault")},
      {"cancel", edited(trxDoc, [](Proposal& p) { p.action = CancelAction{"5"}; }),
       tampered("Only a Safe vault can cancel a nonce")},
      {"unreadable backendRef", edited(trxDoc, [](Proposal& p) { p.backendRef = "not json"; }),
       tampered("Proposal carries no readable transaction")},
      {"no transaction object",
       edited(trxDoc, [](Proposal& p) { p.backendRef = R"({"tx":"0a02"})"; }),
       tampered("Proposal carries no readable transaction")},
      {"raw_data_hex missing", withTx(trxDoc, [](Json& tx) { tx.erase("raw_data_hex"); }),
       tampered("Carried transaction is missing raw data")},
      {"raw_data_hex empty", withTx(trxDoc, [](Json& tx) { tx["raw_data_hex"] = ""; }),
       tampered("Carried transaction is missing raw data")},
      {"txID of another transaction",
       edited(withTx(trxDoc, [&](Json& tx) { tx["txID"] = otherTxId; }),
              [&](Proposal& p) { p.id = otherTxId; }),
       notHash},
      {"txID missing", withTx(trxDoc, [](Json& tx) { tx.erase("txID"); }), notHash},
      {"raw_data_hex not hex", withTx(trxDoc, [](Json& tx) { tx["raw_data_hex"] = "0a0z"; }),
       notHash},
      {"id of another proposal", edited(trxDoc, [&](Proposal& p) { p.id = otherTxId; }),
       tampered("Proposal id does not match the carried transaction")},
      // The stated action agrees with the edited fields: only the signed bytes tell.
      {"raw_data pays someone else, bytes and txID kept",
       withTx(document(trxTo(kOtherRecipient), kTrx),
              [](Json& tx) {
                // After this edit the stated action and raw_data both name recipient 11, while
                // raw_data_hex still pays recipient 8 and still hashes to txID. Encoding raw_data
                // again is what exposes the difference.
                tx["raw_data"]["contract"][0]["parameter"]["value"]["to_address"] =
                    written(kOtherRecipient, false);
              }),
       reencoding},
      {"raw_data of one transaction, bytes and txID of another",
       [&] {
         // The reverse of the case above: bytes, txID and proposal id all come from the other
         // transaction and agree, while raw_data still pays the stated recipient. The old
         // signature no longer fits the new id either, but the re-encoding check comes first.
         const Json other = transaction(trxTransfer(kOtherRecipient));
         return edited(withTx(trxDoc,
                              [&](Json& tx) {
                                tx["raw_data_hex"] = other["raw_data_hex"];
                                tx["txID"] = other["txID"];
                              }),
                       [&](Proposal& p) { p.id = other["txID"].get<std::string>(); });
       }(),
       reencoding},
      {"raw_data with a field the encoder does not know",
       withTx(trxDoc, [](Json& tx) { tx["raw_data"]["auths"] = Json::array(); }), reencoding},
      {"raw_data missing", withTx(trxDoc, [](Json& tx) { tx.erase("raw_data"); }), reencoding},
      {"no contract", document(trxTo(), transaction(nullptr)),
       tampered("Carried transaction contains no contract call")},
      {"sent from another account",
       document(trxTo(), transaction(trxTransfer(kRecipient, 1'000'000, false, kOutsider))),
       tampered("Carried transaction is not sent from this vault")},
      {"signed by an outsider only", document(trxTo(), transaction(trxTransfer(), {kOutsider})),
       noSigner},
      {"no signatures", document(trxTo(), transaction(trxTransfer(), {})), noSigner},
      {"a malformed signature",
       withTx(trxDoc,
              [](Json& tx) {
                // One entry is too short to be a signature and the other is not even a string.
                // Both must be passed over, which ends in the missing-signer sentence and not in a
                // parsing error.
                tx["signature"] = Json::array({"00", 7});
              }),
       noSigner},
      {"a signer's signature of another transaction",
       withTx(trxDoc,
              [&](Json& tx) { tx["signature"] = Json::array({signatureBy(1, otherTxId)}); }),
       noSigner},

      // TRX transfers.
      {"TRX: other recipient", document(trxTo(kOtherRecipient), kTrx), recipient},
      {"TRX: other amount", document(trxTo(kRecipient, 999'999), kTrx), amount},
      {"TRX: no amount", document(trxTo(), transaction(trxTransfer(kRecipient, nullptr))), amount},
      {"TRX: carries a token transfer", document(trxTo(), kToken20),
       tampered("Carried transaction is not a recognised TRX transfer")},

      // TRC-20 transfers.
      {"token: carries a TRX transfer", document(tokenTo(), kTrx), notToken},
      {"token: other token", document(tokenTo(kRecipient, 1'500'000, kOtherToken), kToken20),
       tampered("Transaction moves a different token than stated")},
      {"token: one extra byte",
       document(tokenTo(), transaction(trc20Transfer(transferData() + "00"))), notToken},
      {"token: one byte short",
       document(tokenTo(), transaction(trc20Transfer(transferData().substr(0, 134)))), notToken},
      {"token: transferFrom selector",
       document(tokenTo(), transaction(trc20Transfer("23b872dd" + transferData().substr(8)))),
       notToken},
      {"token: other recipient", document(tokenTo(kOtherRecipient), kToken20), recipient},
      {"token: other amount", document(tokenTo(kRecipient, 1'500'001), kToken20), amount},
      {"token: TRX sent along", document(tokenTo(), transaction([] {
                                           Json c = trc20Transfer();
                                           // The calldata still pays the stated recipient the
                                           // stated amount, so comparing those two would pass. The
                                           // TRX sent with the call has to be noticed separately.
                                           c["parameter"]["value"]["call_value"] = 5'000'000;
                                           return c;
                                         }())),
       tampered("Token transfer carries a native value transfer")},
      {"token: a TRC-10 token sent along", document(tokenTo(), transaction([] {
                                                      Json c = trc20Transfer();
                                                      // Even a single unit is refused. call_token_value is
                                                      // a different field from call_value, so it needs a
                                                      // case of its own, though both lead to the same
                                                      // sentence.
                                                      c["parameter"]["value"]["call_token_value"] =
                                                          1;
                                                      c["parameter"]["value"]["token_id"] = 1000001;
                                                      return c;
                                                    }())),
       tampered("Token transfer carries a native value transfer")},

      // Signer changes.
      {"signer change carrying a transfer", document(addSigner(), kTrx),
       tampered("Carried transaction is not a recognised signer change")},
      {"owner permission lacks the added signer",
       signerChangeDoc(permissionUpdate(ownerPermission({1, 2, 3}, 2),
                                        Json::array({activePermission(four, 2)}))),
       ownerSet},
      {"active permission lacks the added signer",
       signerChangeDoc(permissionUpdate(ownerPermission(four, 2),
                                        Json::array({activePermission({1, 2, 3}, 2)}))),
       activeSet},
      {"adds another signer", document(addSigner(kOutsider), kAddition), activeSet},
      {"stated removal not performed",
       document(signerChange({}, {3}, 2), transaction(layout({1, 2, 3}, 2))), activeSet},
      {"a signer listed twice",
       signerChangeDoc(permissionUpdate(ownerPermission(four, 2),
                                        Json::array({activePermission({1, 1, 2, kNewSigner}, 2)}))),
       activeSet},
      {"a signer at weight 2",
       signerChangeDoc(permissionUpdate(ownerPermission(four, 2),
                                        Json::array({activePermission(four, 2, false, {2})}))),
       activeSet},
      {"an owner key at weight 2",
       signerChangeDoc(permissionUpdate(ownerPermission(four, 2, false, {1, 2}),
                                        Json::array({activePermission(four, 2)}))),
       ownerSet},
      {"a second active permission",
       signerChangeDoc(permissionUpdate(ownerPermission(four, 2), Json::array(
                                                                      {activePermission(four, 2),
                                                                       [] {
                                                                         // The first active permission is exactly as stated.
                                                                         // This extra one has a threshold of 1 and the
                                                                         // outsider as its sole key, so that key alone would
                                                                         // meet it; checking just the first entry would
                                                                         // overlook it.
                                                                         Json extra =
                                                                             activePermission(
                                                                                 {kOutsider}, 1);
                                                                         extra["id"] = 3;
                                                                         return extra;
                                                                       }()}))),
       activeSet},
      {"other active threshold",
       signerChangeDoc(
           permissionUpdate(ownerPermission(four, 2), Json::array({activePermission(four, 1)}))),
       tampered("Signer change sets a different threshold than stated")},
      {"other owner threshold",
       signerChangeDoc(
           permissionUpdate(ownerPermission(four, 1), Json::array({activePermission(four, 2)}))),
       tampered("Signer change sets a different owner threshold than stated")},
      {"no active permission", signerChangeDoc(permissionUpdate(ownerPermission(four, 2), nullptr)),
       tampered("Signer change updates no active permission")},
      {"an empty list of active permissions",
       signerChangeDoc(permissionUpdate(ownerPermission(four, 2), Json::array())),
       tampered("Signer change updates no active permission")},
      {"no owner permission",
       signerChangeDoc(permissionUpdate(nullptr, Json::array({activePermission(four, 2)}))),
       tampered("Signer change updates no owner permission")},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.doc), c.expected) << c.name;
}

// The last byte of a signature may be written as 27 or 28, or as 0 or 1. Both import and approval
// recovery must read the second form as the same signer, which is tried with each vault signer.
TEST(TronVerification, RecoveryByteZeroOrOneReadsAs27Or28) {
  for (int n : {1, 2, 3}) {
    Proposal p = withTx(document(trxTo(), transaction(trxTransfer(), {n})), [](Json& tx) {
      std::string sig = tx["signature"][0];
      // A signature is 65 bytes, or 130 hex digits: 128 for r and s, then two for the recovery
      // byte. "1b" (27) becomes "00" and "1c" (28) becomes "01", while r and s stay untouched.
      sig = sig.substr(0, 128) + (sig.substr(128) == "1b" ? "00" : "01");
      tx["signature"][0] = sig;
    });
    EXPECT_EQ(verify(p), "no error") << n;
    // The approval must name signer n: a recovery byte read wrongly would recover a different
    // public key and so a different address.
    EXPECT_EQ(recoverVaultApprovals(vault(), p), (std::vector<Approval>{{base58(n), 0, {}, {}}}));
  }
}

// Approvals must come from signatures that recover to a vault signer, whatever the proposal
// claims. The list holds an outsider, signer 2 twice, signer 1 and two entries that are no
// signatures.
TEST(TronVerification, RecoveredApprovalsTrustOnlyTheSignatures) {
  Proposal p =
      withTx(document(trxTo(), transaction(trxTransfer(), {kOutsider, 2, 2, 1})), [](Json& tx) {
        // Gives the second signature of signer 2 a different spelling, so duplicates must be
        // dropped by recovered address and not by comparing the text.
        tx["signature"][2] = "0x" + tx["signature"][2].get<std::string>();
        tx["signature"].push_back("not a signature");
        tx["signature"].push_back(42);
      });
  // Claimed approvals prove nothing.
  p.approvals = {{base58(3), 5, std::nullopt, std::string("claimed")}};
  // Signer 2 comes before signer 1 because the order follows the signatures and not the vault's
  // list. The outsider, the repeat and the junk entries are gone, and so is the claimed approval
  // of signer 3.
  const std::vector<Approval> expected = {{base58(2), 0, {}, {}}, {base58(1), 0, {}, {}}};
  EXPECT_EQ(recoverVaultApprovals(vault(), p), expected);

  // Where nothing can be recovered, the result is an empty list and not an exception: with JSON
  // that does not parse, without a txID, which is the digest the signatures cover, and without a
  // signature list.
  Proposal unreadable = p;
  unreadable.backendRef = "[";
  EXPECT_TRUE(recoverVaultApprovals(vault(), unreadable).empty());
  EXPECT_TRUE(
      recoverVaultApprovals(vault(), withTx(p, [](Json& tx) { tx.erase("txID"); })).empty());
  EXPECT_TRUE(
      recoverVaultApprovals(vault(), withTx(p, [](Json& tx) { tx.erase("signature"); })).empty());
}

// The same comparison with the stated action, made on a transaction that has just been built. It
// carries no signatures yet, so their absence must not count against it.
TEST(TronVerification, BuiltTransactionIsCheckedBeforeSigning) {
  const Json unsignedTrx = transaction(trxTransfer(), {});
  auto check = [](const Json& tx, const Action& action = trxTo()) {
    return test::errorOf([&] { checkBuiltTronTransaction(vault(), action, tx); });
  };
  // Works on a copy of the unsigned transfer and, like withTx(), recomputes neither the bytes nor
  // the id, so an edit leaves the parts disagreeing.
  auto edited = [&](std::function<void(Json&)> edit) {
    Json tx = unsignedTrx;
    edit(tx);
    return tx;
  };
  EXPECT_EQ(check(unsignedTrx), "no error");
  EXPECT_EQ(check(transaction(layout({1, 2, 3, kNewSigner}, 2), {}), addSigner()), "no error");

  // Three rows share this sentence: raw_data that encodes to other bytes, a txID that is not their
  // hash, and raw_data that cannot be encoded because its contract type is a number. The last one
  // must surface as a mismatch and not as the encoder's own error.
  const std::string mismatch = tampered("Built transaction does not match its signed bytes");
  struct Case {
    const char* name;
    Json tx;
    Action action;
    std::string expected;
  } cases[] = {
      {"no raw_data_hex", edited([](Json& tx) { tx.erase("raw_data_hex"); }), trxTo(),
       tampered("Built transaction is missing raw data")},
      {"raw_data edited",
       edited([](Json& tx) { tx["raw_data"]["contract"][0]["parameter"]["value"]["amount"] = 1; }),
       trxTo(), mismatch},
      {"txID not the hash", edited([](Json& tx) { tx["txID"] = std::string(64, '0'); }), trxTo(),
       mismatch},
      {"unencodable raw_data", edited([](Json& tx) { tx["raw_data"]["contract"][0]["type"] = 2; }),
       trxTo(), mismatch},
      {"no contract", transaction(nullptr, {}), trxTo(),
       tampered("Carried transaction contains no contract call")},
      {"pays someone else", unsignedTrx, trxTo(kOtherRecipient),
       tampered("Transaction pays a different recipient than stated")},
      {"a node-built token transfer for another amount", transaction(trc20Transfer(), {}),
       tokenTo(kRecipient, 1), tampered("Transaction moves a different amount than stated")},
      {"cancel", unsignedTrx, CancelAction{"5"}, tampered("Only a Safe vault can cancel a nonce")},
  };
  // The row for a token transfer of another amount states 1 unit while the built calldata moves
  // 1500000, so the calldata is decoded at this stage too.
  for (const auto& c : cases) EXPECT_EQ(check(c.tx, c.action), c.expected) << c.name;
}

// Covers the update that first turns an ordinary account into a vault. There is no vault to
// compare with yet, so the account, the signers and the threshold are passed in directly.
TEST(TronVerification, BuiltPermissionUpdateConvertsExactlyTheAccount) {
  const std::vector<std::string> signers = {base58(1), base58(2), base58(3)};
  auto check = [&](const Json& tx) {
    return test::errorOf([&] { checkBuiltPermissionUpdate(tx, base58(kCreator), signers, 2); });
  };
  // Keeps the account right and the transaction unsigned, so rows built with it differ from a
  // valid conversion in their permissions alone.
  auto conversion = [](Json owner, Json actives) {
    return transaction(permissionUpdate(std::move(owner), std::move(actives), false, kCreator), {});
  };
  EXPECT_EQ(check(transaction(layout({1, 2, 3}, 2, false, kCreator), {})), "no error");
  // The base58 form again needs the flag twice, once for the addresses in the layout and once for
  // the envelope.
  EXPECT_EQ(check(transaction(layout({1, 2, 3}, 2, true, kCreator), {}, true)), "no error");

  // The two edited rows below change their own copy of this transaction, so it stays valid for
  // both.
  const Json valid = transaction(layout({1, 2, 3}, 2, false, kCreator), {});
  struct Case {
    const char* name;
    Json tx;
    std::string expected;
  } cases[] = {
      {"no raw_data_hex",
       [&] {
         Json tx = valid;
         tx.erase("raw_data_hex");
         return tx;
       }(),
       tampered("Built transaction is missing raw data")},
      {"raw_data edited",
       [&] {
         Json tx = valid;
         // Lowers the owner threshold in raw_data while raw_data_hex still says 2. The bytes are
         // what gets signed, so the disagreement is reported before the thresholds are compared.
         tx["raw_data"]["contract"][0]["parameter"]["value"]["owner"]["threshold"] = 1;
         return tx;
       }(),
       tampered("Built transaction does not match its signed bytes")},
      {"no contract", transaction(nullptr, {}),
       tampered("Built transaction contains no contract call")},
      {"a transfer", transaction(trxTransfer(kRecipient, 1, false, kCreator), {}),
       tampered("Built transaction is not a recognised permission update")},
      {"another account", transaction(layout({1, 2, 3}, 2), {}),
       tampered("Built transaction is not a permission update for this account")},
      {"owner permission lacks a signer",
       conversion(ownerPermission({1, 2}, 2), Json::array({activePermission({1, 2, 3}, 2)})),
       tampered("Transaction produces a different owner signer set than stated")},
      {"active permission with an outsider",
       conversion(ownerPermission({1, 2, 3}, 2),
                  Json::array({activePermission({1, 2, kOutsider}, 2)})),
       tampered("Transaction produces a different signer set than stated")},
      {"other active threshold",
       conversion(ownerPermission({1, 2, 3}, 2), Json::array({activePermission({1, 2, 3}, 3)})),
       tampered("Signer change sets a different threshold than stated")},
      {"no owner permission", conversion(nullptr, Json::array({activePermission({1, 2, 3}, 2)})),
       tampered("Signer change updates no owner permission")},
  };
  // The "another account" row uses layout() with its default account, key 7, while the check
  // expects the creator, key 5. Its permissions are otherwise correct, so the owner address alone
  // causes the refusal.
  for (const auto& c : cases) EXPECT_EQ(check(c.tx), c.expected) << c.name;
}

}  // namespace
}  // namespace pv::adapters::tron
