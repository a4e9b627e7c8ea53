/*
 * Holds the Squads codec to recorded SDK output in both directions: account bytes are decoded and
 * compared field by field, while messages, instructions and transactions are built from fixture
 * arguments and compared as bytes. The fixture is loaded once and shared read-only by the tests,
 * and small helpers convert its JSON into codec types. Further tests damage or oversize the input
 * and check the error text. Some paths chain codec steps, for example decoding a stored vault
 * transaction before building its execute instruction, so a fault in decoding can also show up in
 * the instruction tests.
 */
#include "app/codec/solana/squads_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/codec/hex.hpp"
#include "app/codec/solana/solana_programs.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "base/error.hpp"
#include "tests/app/codec/codec_fixture.hpp"
#include "tests/support/error_of.hpp"

// Every expectation here comes from the Squads SDK (make-squads-fixtures.mjs), not from the
// codec's own reading of the program.

namespace pv::codec {
namespace {

using nlohmann::json;
using pv::test::errorOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Loaded on first use and kept until the program ends, so references into it, such as those
// returned by named(), stay valid across helpers and tests.
const json& fixture() {
  static const json f = testing::codecFixture("solana/squads-codec.json");
  return f;
}

SolanaPubkey key(const json& v) {
  return SolanaPubkey::fromBase58(v.get<std::string>());
}
// JSON null becomes an empty optional; other values must be base58 text for a key.
std::optional<SolanaPubkey> optionalKey(const json& v) {
  if (v.is_null()) return std::nullopt;
  return key(v);
}
std::vector<SolanaPubkey> keys(const json& list) {
  std::vector<SolanaPubkey> out;
  for (const auto& k : list) out.push_back(key(k));
  return out;
}
// 64-bit values are decimal strings in the fixture, because a JavaScript number is exact only up
// to 2^53. Text without a leading number makes stoull throw.
std::uint64_t u64(const json& v) {
  return std::stoull(v.get<std::string>());
}
Bytes bytesOf(const json& v) {
  return fromHex(v.get<std::string>());
}
// Returns a reference into list, so list must outlive the result. The first match wins, and a
// missing name throws, so a misspelt fixture name fails the test instead of skipping it.
const json& named(const json& list, const std::string& name) {
  for (const auto& item : list)
    if (item["name"] == name) return item;
  throw std::runtime_error("no fixture named " + name);
}

std::vector<SolanaInstruction> instructionsOf(const json& list) {
  std::vector<SolanaInstruction> out;
  for (const auto& ix : list) {
    // The account list starts empty and is filled below in fixture order; that order matters
    // because a Solana program finds its accounts by position.
    SolanaInstruction i{key(ix["programId"]), {}, bytesOf(ix["data"])};
    for (const auto& k : ix["keys"])
      i.keys.push_back({key(k["pubkey"]), k["isSigner"], k["isWritable"]});
    out.push_back(std::move(i));
  }
  return out;
}

// One line per account, so a mismatch shows which account and which flag.
std::vector<std::string> describe(const std::vector<SolanaAccountMeta>& metas) {
  std::vector<std::string> out;
  for (const auto& m : metas)
    out.push_back(m.pubkey.toBase58() + (m.isSigner ? " signer" : "") +
                  (m.isWritable ? " writable" : ""));
  return out;
}

// Compares program, accounts and data separately, so a failure shows which part differs. The
// account comparison covers order as well as the signer and writable flags.
void expectSameInstruction(const SolanaInstruction& got, const json& want) {
  // The helper takes a list, so the single instruction is wrapped in an array. Here auto copies
  // the element out before the temporary vector is destroyed.
  auto sdk = instructionsOf(json::array({want})).front();
  EXPECT_EQ(got.programId.toBase58(), sdk.programId.toBase58());
  EXPECT_EQ(describe(got.keys), describe(sdk.keys));
  EXPECT_EQ(toHex(got.data), toHex(sdk.data));
}

// Inverts squadsConfigActionName by trying each enum value from 0 up to SetRentCollector. This
// relies on contiguous values with SetRentCollector last: a kind added after it would not be found
// until the loop bound moves.
SquadsConfigActionKind actionKind(const std::string& name) {
  for (int k = 0; k <= static_cast<int>(SquadsConfigActionKind::SetRentCollector); ++k) {
    auto kind = static_cast<SquadsConfigActionKind>(k);
    if (squadsConfigActionName(kind) == name) return kind;
  }
  throw std::runtime_error("no action kind named " + name);
}

// Sets the kind and just the fields that belong to it; the others keep their defaults. A new kind
// needs a case here, or its action would be compared with its fields unset.
SquadsConfigAction actionOf(const json& a) {
  SquadsConfigAction out;
  out.kind = actionKind(a["kind"]);
  switch (out.kind) {
    case SquadsConfigActionKind::AddMember:
      out.member = {key(a["key"]), a["permissions"]};
      break;
    case SquadsConfigActionKind::RemoveMember:
      out.key = key(a["key"]);
      break;
    case SquadsConfigActionKind::ChangeThreshold:
      out.threshold = a["threshold"];
      break;
    case SquadsConfigActionKind::SetTimeLock:
      out.timeLock = a["timeLock"];
      break;
    case SquadsConfigActionKind::AddSpendingLimit:
      // Positional initialisation: the values must follow the declaration order of the struct's
      // fields. The period is cast from the fixture's integer without a range check.
      out.newSpendingLimit = {key(a["createKey"]),
                              a["vaultIndex"],
                              key(a["mint"]),
                              u64(a["amount"]),
                              static_cast<SquadsSpendingLimitPeriod>(a["period"].get<int>()),
                              keys(a["members"]),
                              keys(a["destinations"])};
      break;
    case SquadsConfigActionKind::RemoveSpendingLimit:
      out.spendingLimit = key(a["spendingLimit"]);
      break;
    case SquadsConfigActionKind::SetRentCollector:
      // Null is a valid value here and gives an action whose rent collector is empty.
      out.rentCollector = optionalKey(a["rentCollector"]);
      break;
  }
  return out;
}

std::vector<SquadsConfigAction> actionsOf(const json& list) {
  std::vector<SquadsConfigAction> out;
  for (const auto& a : list) out.push_back(actionOf(a));
  return out;
}

// Accounts are allocated larger than their data: the decoders must read the same with slack.
std::vector<Bytes> withAndWithoutSlack(const json& hex) {
  Bytes exact = bytesOf(hex);
  Bytes slack = exact;
  // The slack is 329 zero bytes and a final 0xee. A decoder that demands that all input be
  // consumed, or that measures fields from the end of the buffer, would fail on this copy.
  slack.resize(exact.size() + 330, 0);
  slack.back() = 0xee;
  return {exact, slack};
}

TEST(SquadsAccounts, DecodeMultisigsLikeTheSdk) {
  for (const auto& f : fixture()["accounts"]["multisig"]) {
    SCOPED_TRACE(f["name"].get<std::string>());
    const auto& e = f["expect"];
    for (const auto& data : withAndWithoutSlack(f["hex"])) {
      auto m = decodeSquadsMultisig(data);
      EXPECT_EQ(m.createKey, key(e["createKey"]));
      EXPECT_EQ(m.configAuthority, key(e["configAuthority"]));
      EXPECT_EQ(m.threshold, e["threshold"]);
      EXPECT_EQ(m.timeLock, e["timeLock"]);
      EXPECT_EQ(m.transactionIndex, u64(e["transactionIndex"]));
      EXPECT_EQ(m.staleTransactionIndex, u64(e["staleTransactionIndex"]));
      EXPECT_EQ(m.rentCollector, optionalKey(e["rentCollector"]));
      EXPECT_EQ(m.bump, e["bump"]);
      std::vector<SquadsMember> members;
      // Members are compared as an ordered list, so a decoder that sorted or dropped entries would
      // fail.
      for (const auto& x : e["members"]) members.push_back({key(x["key"]), x["permissions"]});
      EXPECT_EQ(m.members, members);
    }
  }
}

TEST(SquadsAccounts, DecodeProposalsInEveryStatus) {
  // The position in this list is the enum value: status 3 must read as Approved. Inserting or
  // reordering a status has to be matched here, and a value past the end makes at() throw.
  const std::vector<std::string> statuses{"Draft",     "Active",   "Rejected", "Approved",
                                          "Executing", "Executed", "Cancelled"};
  for (const auto& f : fixture()["accounts"]["proposal"]) {
    SCOPED_TRACE(f["name"].get<std::string>());
    const auto& e = f["expect"];
    for (const auto& data : withAndWithoutSlack(f["hex"])) {
      auto p = decodeSquadsProposal(data);
      EXPECT_EQ(p.multisig, key(e["multisig"]));
      EXPECT_EQ(p.transactionIndex, u64(e["transactionIndex"]));
      EXPECT_EQ(statuses.at(static_cast<std::size_t>(p.status)), e["status"]);
      // A proposal without a timestamp must decode to an empty optional; a zero would be a wrong
      // result, not a substitute.
      if (e["timestamp"].is_null())
        EXPECT_FALSE(p.timestamp.has_value());
      else
        EXPECT_EQ(p.timestamp, e["timestamp"].get<std::int64_t>());
      EXPECT_EQ(p.bump, e["bump"]);
      EXPECT_EQ(p.approved, keys(e["approved"]));
      EXPECT_EQ(p.rejected, keys(e["rejected"]));
      EXPECT_EQ(p.cancelled, keys(e["cancelled"]));
    }
  }
}

TEST(SquadsAccounts, DecodeVaultTransactionsBackToTheCompactMessage) {
  for (const auto& f : fixture()["accounts"]["vaultTransaction"]) {
    SCOPED_TRACE(f["name"].get<std::string>());
    const auto& e = f["expect"];
    for (const auto& data : withAndWithoutSlack(f["hex"])) {
      auto t = decodeSquadsVaultTransaction(data);
      EXPECT_EQ(t.multisig, key(e["multisig"]));
      EXPECT_EQ(t.creator, key(e["creator"]));
      EXPECT_EQ(t.index, u64(e["index"]));
      EXPECT_EQ(t.bump, e["bump"]);
      EXPECT_EQ(t.vaultIndex, e["vaultIndex"]);
      EXPECT_EQ(t.vaultBump, e["vaultBump"]);
      // Bumps are raw bytes, compared as hex: one byte, two digits, for each ephemeral signer.
      EXPECT_EQ(toHex(t.ephemeralSignerBumps), e["ephemeralSignerBumps"]);
      // The stored message is the compact one re-encoded: the same content both ways.
      EXPECT_EQ(toHex(serializeSquadsTransactionMessage(t.message)), e["compactMessage"]);
    }
  }
}

TEST(SquadsAccounts, DecodeConfigTransactionsWithEveryAction) {
  for (const auto& f : fixture()["accounts"]["configTransaction"]) {
    SCOPED_TRACE(f["name"].get<std::string>());
    const auto& e = f["expect"];
    for (const auto& data : withAndWithoutSlack(f["hex"])) {
      auto t = decodeSquadsConfigTransaction(data);
      EXPECT_EQ(t.multisig, key(e["multisig"]));
      EXPECT_EQ(t.creator, key(e["creator"]));
      EXPECT_EQ(t.index, u64(e["index"]));
      EXPECT_EQ(t.bump, e["bump"]);
      // Compares the whole list at once, so the number and order of actions count as well as their
      // content.
      EXPECT_EQ(t.actions, actionsOf(e["actions"]));
    }
  }
}

TEST(SquadsAccounts, DecodeProgramConfig) {
  for (const auto& f : fixture()["accounts"]["programConfig"]) {
    const auto& e = f["expect"];
    for (const auto& data : withAndWithoutSlack(f["hex"])) {
      auto c = decodeSquadsProgramConfig(data);
      EXPECT_EQ(c.authority, key(e["authority"]));
      EXPECT_EQ(c.multisigCreationFee, u64(e["multisigCreationFee"]));
      EXPECT_EQ(c.treasury, key(e["treasury"]));
    }
  }
}

// Classification works from the leading discriminator, so accounts of other types and input too
// short to hold one must give no kind instead of an error.
TEST(SquadsAccounts, TellTheTwoTransactionKindsApart) {
  const auto& accounts = fixture()["accounts"];
  for (const auto& f : accounts["vaultTransaction"])
    EXPECT_EQ(squadsTransactionKind(bytesOf(f["hex"])), SquadsTransactionKind::Vault);
  for (const auto& f : accounts["configTransaction"])
    EXPECT_EQ(squadsTransactionKind(bytesOf(f["hex"])), SquadsTransactionKind::Config);
  // One sample of each other account type is enough, as the discriminator is the same for all
  // accounts of a type.
  for (const auto* type : {"multisig", "proposal", "programConfig"})
    EXPECT_EQ(squadsTransactionKind(bytesOf(accounts[type][0]["hex"])), std::nullopt) << type;
  Bytes vaultPrefix = bytesOf(accounts["vaultTransaction"][0]["hex"]);
  // Seven bytes are one short of the 8-byte discriminator, so even a correct prefix must not be
  // recognised.
  vaultPrefix.resize(7);
  EXPECT_EQ(squadsTransactionKind(vaultPrefix), std::nullopt);
  EXPECT_EQ(squadsTransactionKind({}), std::nullopt);
}

// Each decoder consumes exactly what the SDK wrote, so every shorter prefix must be refused with
// an error, never read past the end or half-decoded.
TEST(SquadsAccounts, RefuseEveryTruncation) {
  const auto& accounts = fixture()["accounts"];
  // The lambdas below capture nothing and therefore convert to plain function pointers, which lets
  // one loop drive decoders with different return types.
  struct Decoder {
    const char* type;
    const char* name;
    void (*decode)(ByteView);
  };
  for (auto d : {Decoder{"multisig", "Multisig", [](ByteView b) { decodeSquadsMultisig(b); }},
                 Decoder{"proposal", "Proposal", [](ByteView b) { decodeSquadsProposal(b); }},
                 Decoder{"vaultTransaction", "VaultTransaction",
                         [](ByteView b) { decodeSquadsVaultTransaction(b); }},
                 Decoder{"configTransaction", "ConfigTransaction",
                         [](ByteView b) { decodeSquadsConfigTransaction(b); }},
                 Decoder{"programConfig", "ProgramConfig",
                         [](ByteView b) { decodeSquadsProgramConfig(b); }}}) {
    for (const auto& f : accounts[d.type]) {
      Bytes data = bytesOf(f["hex"]);
      // Runs from the empty input to one byte short of complete. The full length is left out
      // because it must decode.
      for (std::size_t n = 0; n < data.size(); ++n) {
        // The view is cut from the same buffer, so the decoder has just the view's length to tell
        // it where the input ends.
        auto error = errorOf([&] { d.decode(ByteView(data).first(n)); });
        // The cause differs with the cut, from a missing discriminator to a field that ends early,
        // so only the common start of the message is checked.
        EXPECT_THAT(error, StartsWith(std::string("Squads ") + d.name + " account "))
            << f["name"] << " cut to " << n << " bytes";
      }
    }
  }
}

// Each case spoils one thing in otherwise valid bytes and expects the exact message, so changing
// an error text in the decoder means changing it here.
TEST(SquadsAccounts, NameWhatIsWrong) {
  const auto& accounts = fixture()["accounts"];
  Bytes proposal = bytesOf(named(accounts["proposal"], "Active")["hex"]);
  Bytes badStatus = proposal;
  // Skips the discriminator (8), multisig key (32) and transaction index (8) to reach the status
  // at byte 48. Known statuses run from 0 to 6, so 7 is the first unknown one.
  badStatus[8 + 32 + 8] = 7;
  Bytes config = bytesOf(named(accounts["configTransaction"], "change threshold")["hex"]);
  Bytes badAction = config;
  // Skips the discriminator, multisig, creator, index, bump and the 4-byte action count: 8 + 32 +
  // 32 + 8 + 1 + 4 = 85, the kind byte of the first action.
  badAction[8 + 32 + 32 + 8 + 1 + 4] = 9;
  Bytes everything = bytesOf(named(accounts["configTransaction"], "every action")["hex"]);
  // AddSpendingLimit's period follows its create key, vault index, mint and amount.
  std::size_t spendingLimit = 8 + 32 + 32 + 8 + 1 + 4 + (1 + 33) + (1 + 32) + (1 + 2) + (1 + 4);
  // Guards the offset arithmetic. The list starts at byte 85, and the four actions before this one
  // take 34, 33, 3 and 5 bytes, which gives 160; the byte there must be the AddSpendingLimit kind,
  // 4. If the fixture's action order changes, the test stops here instead of spoiling some
  // unrelated byte.
  ASSERT_EQ(everything[spendingLimit], 4);
  Bytes badPeriod = everything;
  // From 160, past the kind, create key, vault index, mint and amount: 160 + 1 + 32 + 1 + 32 + 8 =
  // 234.
  badPeriod[spendingLimit + 1 + 32 + 1 + 32 + 8] = 4;

  struct Case {
    std::string error;
    // These lambdas capture the local buffers by reference, so a plain function pointer will not
    // do. The buffers outlive the loop that calls them.
    std::function<void()> decode;
  };
  for (const auto& c : std::vector<Case>{
           {"Squads Multisig account has the wrong discriminator; the data holds another "
            "account type",
            [&] { decodeSquadsMultisig(proposal); }},
           {"Squads VaultTransaction account has the wrong discriminator; the data holds another "
            "account type",
            [&] { decodeSquadsVaultTransaction(config); }},
           {"Squads Proposal account has 5 bytes, too few for a discriminator",
            [&] { decodeSquadsProposal(ByteView(proposal).first(5)); }},
           {"Squads Proposal account is malformed: proposal status 7 is unknown",
            [&] { decodeSquadsProposal(badStatus); }},
           {"Squads ConfigTransaction account is malformed: config action 9 is unknown",
            [&] { decodeSquadsConfigTransaction(badAction); }},
           {"Squads ConfigTransaction account is malformed: spending limit period 4 is unknown",
            [&] { decodeSquadsConfigTransaction(badPeriod); }},
       })
    EXPECT_EQ(errorOf(c.decode), c.error);
}

TEST(SquadsVaultMessage, CompilesToTheSdksCompactBytes) {
  for (const auto& m : fixture()["vaultMessages"]) {
    if (!m["lookupTables"].empty()) continue;  // compiling against tables is not supported
    SCOPED_TRACE(m["name"].get<std::string>());
    // Instruction order is kept, since the compiled message lists its instructions in sequence and
    // the bytes are compared whole.
    auto instructions = instructionsOf(m["instructions"]);
    auto message = compileSquadsVaultMessage(key(m["vault"]), instructions);
    EXPECT_EQ(toHex(serializeSquadsTransactionMessage(message)), m["compactHex"]);
  }
}

// Key, index and lookup counts are written as one byte and data lengths as two. A count that did
// not fit would wrap, 256 to 0 for example, and give a message that means something else, so
// serialising must refuse it.
TEST(SquadsVaultMessage, RefusesCountsTheCompactFormCannotHold) {
  SquadsVaultMessage keysOver;
  keysOver.accountKeys.resize(256);
  SquadsVaultMessage indexesOver;
  // The fields are program index, account indexes and data. Each oversized message breaks a single
  // limit, so the error can come from that limit alone.
  indexesOver.instructions.push_back({0, Bytes(256, 0), {}});
  SquadsVaultMessage dataOver;
  // 65536 is one more than a two-byte length can hold.
  dataOver.instructions.push_back({0, {}, Bytes(65536, 0)});
  SquadsVaultMessage lookupsOver;
  lookupsOver.addressTableLookups.push_back({{}, {}, Bytes(300, 1)});
  struct Case {
    const SquadsVaultMessage* message;
    const char* error;
  };
  for (auto c :
       {Case{&keysOver, "Squads transaction message has 256 account keys; at most 255 fit"},
        Case{&indexesOver,
             "Squads transaction message has 256 accounts in instruction 0; at most 255 fit"},
        Case{&dataOver,
             "Squads transaction message instruction 0 has 65536 bytes of data; at most 65535 "
             "fit"},
        Case{&lookupsOver,
             "Squads transaction message has 300 read-only lookup indexes; at most 255 fit"}})
    EXPECT_EQ(errorOf([&] { serializeSquadsTransactionMessage(*c.message); }), c.error);

  // The largest data length that fits is written as two bytes, little-endian.
  SquadsVaultMessage largest;
  largest.instructions.push_back({3, {}, Bytes(65535, 0xab)});
  auto bytes = serializeSquadsTransactionMessage(largest);
  // Four zero bytes come first, then instruction count 01, program index 03, an empty account
  // index list and the two length bytes: 4 + 1 + 1 + 1 + 2 = 9.
  EXPECT_EQ(toHex(ByteView(bytes).first(9)),
            "000000000103"
            "00"
            "ffff");
}

// Picks the builder by the name in the fixture and passes it the recorded arguments. An unknown
// name throws at the end, so a new fixture entry without a branch here fails instead of going
// unchecked.
SolanaInstruction buildLikeTheSdk(const json& f) {
  const std::string builder = f["builder"];
  const json& a = f["args"];
  if (builder == "multisigCreateV2") {
    std::vector<SquadsMember> members;
    for (const auto& m : a["members"]) members.push_back({key(m["key"]), m["permissions"]});
    return squadsMultisigCreateV2(key(a["programConfig"]), key(a["treasury"]), key(a["multisig"]),
                                  key(a["createKey"]), key(a["creator"]), members, a["threshold"]);
  }
  if (builder == "vaultTransactionCreate") {
    // The argument is only the name of a vault message. It is looked up and compiled here, so this
    // branch also depends on compileSquadsVaultMessage.
    const auto& m = named(fixture()["vaultMessages"], a["message"]);
    auto instructions = instructionsOf(m["instructions"]);
    auto message = compileSquadsVaultMessage(key(m["vault"]), instructions);
    return squadsVaultTransactionCreate(key(a["multisig"]), u64(a["transactionIndex"]),
                                        key(a["creator"]), key(a["rentPayer"]), a["vaultIndex"],
                                        message, a["ephemeralSigners"]);
  }
  if (builder == "configTransactionCreate")
    return squadsConfigTransactionCreate(key(a["multisig"]), u64(a["transactionIndex"]),
                                         key(a["creator"]), key(a["rentPayer"]),
                                         actionsOf(a["actions"]));
  if (builder == "proposalCreate")
    return squadsProposalCreate(key(a["multisig"]), u64(a["transactionIndex"]), key(a["creator"]),
                                key(a["rentPayer"]), a["draft"]);
  if (builder == "proposalApprove")
    return squadsProposalApprove(key(a["multisig"]), u64(a["transactionIndex"]), key(a["member"]));
  if (builder == "proposalReject")
    return squadsProposalReject(key(a["multisig"]), u64(a["transactionIndex"]), key(a["member"]));
  if (builder == "vaultTransactionExecute") {
    // The execute builder needs the stored transaction itself, so it is decoded from the recorded
    // account of that name.
    const auto& stored = named(fixture()["accounts"]["vaultTransaction"], a["stored"]);
    return squadsVaultTransactionExecute(key(a["multisig"]), u64(a["transactionIndex"]),
                                         key(a["member"]),
                                         decodeSquadsVaultTransaction(bytesOf(stored["hex"])));
  }
  if (builder == "configTransactionExecute")
    return squadsConfigTransactionExecute(key(a["multisig"]), u64(a["transactionIndex"]),
                                          key(a["member"]), key(a["rentPayer"]));
  if (builder == "systemTransfer")
    return systemTransfer(key(a["from"]), key(a["to"]), u64(a["lamports"]));
  if (builder == "splTokenTransfer")
    return splTokenTransfer(key(a["source"]), key(a["destination"]), key(a["authority"]),
                            u64(a["amount"]));
  if (builder == "ataCreateIdempotent") {
    // The fixture object is const, and reading a missing key from it with [] is undefined in
    // nlohmann::json, so the key is tested first. Entries without it exercise the default token
    // program.
    if (a.contains("tokenProgram"))
      return ataCreateIdempotent(key(a["payer"]), key(a["ata"]), key(a["owner"]), key(a["mint"]),
                                 key(a["tokenProgram"]));
    return ataCreateIdempotent(key(a["payer"]), key(a["ata"]), key(a["owner"]), key(a["mint"]));
  }
  throw std::runtime_error("no builder " + builder);
}

TEST(SquadsInstructions, MatchTheSdkByteForByte) {
  for (const auto& f : fixture()["instructions"]) {
    SCOPED_TRACE(f["builder"].get<std::string>() + ": " + f["name"].get<std::string>());
    // One fixture entry holds both the arguments and the expected instruction, hence f on both
    // sides.
    expectSameInstruction(buildLikeTheSdk(f), f);
  }
}

TEST(SquadsInstructions, ExecuteRefusesWhatItCannotResolve) {
  const auto& accounts = fixture()["accounts"]["vaultTransaction"];
  auto withTables = decodeSquadsVaultTransaction(bytesOf(named(accounts, "lookup table")["hex"]));
  // Without lookup tables in this sample the first refusal below would have nothing to refuse.
  ASSERT_FALSE(withTables.message.addressTableLookups.empty());
  auto plain = decodeSquadsVaultTransaction(bytesOf(named(accounts, "sol transfer")["hex"]));
  const SolanaPubkey member = key(json("EdmxWPmx2WH6WgFfTdu9xfkYf3k1g5wD1zccTVySEEh1"));
  const SolanaPubkey other = key(json("8SFqwqnq4whPhs8icwHA2hQg3hUoN1qrCLK1SBx3WKwe"));

  // The sample's own multisig and index are passed, so the tables are the only reason left to
  // refuse.
  EXPECT_EQ(errorOf([&] {
              squadsVaultTransactionExecute(withTables.multisig, withTables.index, member,
                                            withTables);
            }),
            "address lookup tables are not supported");
  // The PDAs would come from one transaction and the accounts from another.
  EXPECT_EQ(errorOf([&] { squadsVaultTransactionExecute(plain.multisig, 2, member, plain); }),
            "Squads vault transaction has index 1, not 2");
  // The index is right this time and only the multisig differs, which separates this check from
  // the one on the index.
  EXPECT_THAT(errorOf([&] { squadsVaultTransactionExecute(other, 1, member, plain); }),
              HasSubstr("belongs to multisig " + plain.multisig.toBase58()));
}

TEST(SolanaTransaction, SignsAndSerialisesLikeWeb3js) {
  for (const auto& t : fixture()["transactions"]) {
    SCOPED_TRACE(t["name"].get<std::string>());
    Bytes message = bytesOf(t["messageHex"]);
    std::vector<std::array<std::uint8_t, 64>> signatures;
    for (const auto& seedByte : t["signerSeedBytes"]) {
      std::array<std::uint8_t, 32> seed;
      // Each test key's seed is one byte repeated 32 times. Ed25519 signing is deterministic, so
      // the same seed and message must give exactly the recorded signature.
      seed.fill(seedByte.get<std::uint8_t>());
      Ed25519KeyPair pair;
      crypto_sign_seed_keypair(pair.publicKey.bytes.data(), pair.secretKey.data(), seed.data());
      signatures.push_back(signEd25519(pair, message));
    }
    std::vector<std::string> hexes;
    for (const auto& s : signatures) hexes.push_back(toHex(s));
    // Order matters: a Solana transaction matches signatures to the signing accounts at the front
    // of its message by position.
    EXPECT_EQ(hexes, t["signatures"].get<std::vector<std::string>>());
    EXPECT_EQ(toHex(serializeSolanaTransaction(signatures, message)), t["transactionHex"]);

    // Dropping one signature leaves fewer than the message asks for. The fixed text below expects
    // 1 of 2, so every transaction in the fixture must need two signers.
    signatures.pop_back();
    EXPECT_EQ(errorOf([&] { serializeSolanaTransaction(signatures, message); }),
              "Solana transaction has 1 signatures; its message requires 2");
  }
  // 0x80 is only the version prefix of a version 0 message. With no bytes after it there is no
  // signer count to read, so it counts as empty.
  EXPECT_EQ(errorOf([] { serializeSolanaTransaction({}, Bytes{0x80}); }),
            "Solana message is empty");
}

// Generated keys are random, so there is no recorded signature to compare with; libsodium's own
// check decides instead. It returns 0 for a valid signature and nonzero otherwise.
TEST(SolanaTransaction, GeneratedKeysSignWhatLibsodiumVerifies) {
  auto a = generateEd25519KeyPair();
  auto b = generateEd25519KeyPair();
  EXPECT_NE(a.publicKey, b.publicKey);
  Bytes message = fromHex("8001000102");
  auto signature = signEd25519(a, message);
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                        a.publicKey.bytes.data()),
            0);
  EXPECT_NE(crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                        b.publicKey.bytes.data()),
            0);
  // Changes a single bit, turning the last byte from 02 into 03; the earlier signature must no
  // longer match.
  message.back() ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                        a.publicKey.bytes.data()),
            0);
}

}  // namespace
}  // namespace pv::codec
