// The exchange document between cosigners: its exact text, and the import that lets nothing
// in unverified — wrong versions, amounts that lost their precision, approvals from outsiders,
// a sender's state — with copies of one proposal folded together afterwards.

#include "app/exchange/proposal_document.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/domain/merge.hpp"
#include "app/domain/registry_tokens.hpp"
#include "app/domain/vault_json.hpp"
#include "tests/app/exchange/signed_documents.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/family_rules.hpp"

const char* pvTestDataDir();

namespace pv::exchange {
namespace {

using domain::Proposal;
using domain::Vault;
using Json = nlohmann::ordered_json;
using namespace fixtures;

std::string fixturePath(const std::string& name) {
  return std::string(pvTestDataDir()) + "/fixtures/" + name;
}
// A missing file reads as an empty string, which then shows up as a difference from the expected
// text.
std::string readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A lookup that knows no token, as for a receiver who tracks nothing.
FindLocalToken noTokens() {
  return [](const domain::Token&) { return std::optional<domain::Token>(); };
}

// Imports as a receiver would. The default lookup knows the built-in tokens of network 11155111
// and no custom ones, so tests on another network pass their own.
Proposal import(const std::string& text, const Vault& vault,
                FindLocalToken lookup = domain::trackedTokenLookup("11155111", {})) {
  // No chain adapter is installed. Safe and TRON documents are verified from their own contents,
  // while a Squads document cannot be.
  domain::ChainAdapters adapters;
  return test::runOnce(importProposalDocument(text, vault, std::move(lookup), adapters));
}

// Returns the message of the refusal, or "no error" when the import succeeds, so accepted and
// refused documents can be checked in the same way.
std::string refusalOf(const std::string& text, const Vault& vault = safeVault()) {
  return test::errorOf([&] { import(text, vault); });
}

// The document text with one change made to its JSON.
std::string edited(const Proposal& p, const std::function<void(Json&)>& edit) {
  // The ordered JSON type keeps the keys as written. The plain type would sort them, and the text
  // would then differ by more than the one edit.
  Json doc = Json::parse(serializeProposalDocument(p));
  edit(doc);
  return doc.dump();
}

std::vector<std::string> tronSignatures(const Proposal& p) {
  std::vector<std::string> out;
  for (const auto& s : Json::parse(p.backendRef)["tx"]["signature"]) out.push_back(s);
  return out;
}

TEST(ProposalDocument, IsWrittenCompactlyWithTheAmountTagged) {
  const std::string text = serializeProposalDocument(safeTransfer({1}));
  // The version comes first, ahead of the proposal.
  EXPECT_TRUE(text.starts_with(R"({"pellamvault":1,"proposal":{"id":"0x)")) << text;
  // The amount travels as text inside a tagged object, because many JSON readers hold numbers as
  // doubles and round large integers.
  EXPECT_NE(text.find(R"("raw":{"__bigint":"1500000"}},"recipient":)"), std::string::npos);
  EXPECT_NE(text.find(R"(,"state":"pending","approvals":[{"signer":")"), std::string::npos);
  // The transaction is JSON kept as a string within the JSON, which is why its quotes appear
  // escaped.
  EXPECT_NE(text.find(R"(],"createdBy":"","createdAt":1700000000000,"backendRef":"{\")"),
            std::string::npos);
  // Together with the next check this rules out indented output: no line breaks, and no space
  // after a colon.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
}

// The documents under fixtures/ seed the fuzzer and the command-line test. Written by
//   PV_WRITE_FIXTURES=1 build/tests/pv_exchange_tests --gtest_filter=ProposalDocument.Fixtures*
// (the Squads pair is written by hand).
TEST(ProposalDocument, FixturesAreTheDocumentsBuiltHereAndImport) {
  // Vault records are indented and end with a line break, while proposals are stored exactly as
  // they are exchanged.
  const std::pair<std::string, std::string> built[] = {
      {"safe_vault.json", domain::vaultToJson(safeVault()).dump(2) + "\n"},
      {"safe_transfer.json", serializeProposalDocument(safeTransfer({1, 2}))},
      {"tron_vault.json", domain::vaultToJson(tronVault()).dump(2) + "\n"},
      {"tron_transfer.json", serializeProposalDocument(tronTransfer({1}))},
  };
  // Rewriting happens before the comparison, so in such a run the files are compared with what was
  // just written and match. An ordinary run is the one that notices a change of format.
  if (std::getenv("PV_WRITE_FIXTURES"))
    for (const auto& [name, text] : built) std::ofstream(fixturePath(name)) << text;
  for (const auto& [name, text] : built) EXPECT_EQ(readFixture(name), text) << name;

  const Proposal safe = import(readFixture("safe_transfer.json"), safeVault());
  // The id does not depend on who has signed, so it can be compared with a transfer built with the
  // default signers.
  EXPECT_EQ(safe.id, safeTransfer().id);
  ASSERT_EQ(safe.approvals.size(), 2u);
  EXPECT_EQ(safe.approvals[1], safeTransfer({1, 2}).approvals[1]);

  // The default lookup belongs to another network, so none is offered here.
  const Proposal tron = import(readFixture("tron_transfer.json"), tronVault(), noTokens());
  EXPECT_EQ(tron.id, tronTransfer().id);
  // A TRON approval comes back with just its address: the second field is 0 and the signature is
  // empty. The signatures themselves stay in the transaction held by backendRef.
  EXPECT_EQ(tron.approvals, (std::vector<domain::Approval>{{tronAddress(1), 0, {}, {}}}));
}

TEST(ProposalDocument, RefusesWhatIsNotAVersionOneDocument) {
  const Proposal p = safeTransfer();
  // Makes an edit that replaces the raw amount. The value is captured by copy because the edit
  // runs after this function has returned.
  auto setRaw = [](Json value) {
    return [value](Json& doc) { doc["proposal"]["action"]["amount"]["raw"] = value; };
  };
  // The expected refusals show the order of the checks. Text that does not parse, or holds a
  // malformed tag, is no proposal file; then the version and the presence of a proposal are
  // checked; then the fields; and last whether the transaction agrees with them. "-1500000" is a
  // well-formed tag, so it passes the first step and fails as an amount.
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  } cases[] = {
      {"not JSON", "{\"pellamvault\":1,", kNotAProposalFile},
      {"empty", "", kNotAProposalFile},
      {"__bigint with a fraction", edited(p, setRaw({{"__bigint", "1.5"}})), kNotAProposalFile},
      {"__bigint as a number", edited(p, setRaw({{"__bigint", 1500000}})), kNotAProposalFile},
      {"malformed __bigint elsewhere",
       edited(p,
              [](Json& d) {
                // This field means nothing to the import, yet a bad tag in it still refuses the
                // file: tags are checked throughout the document, not just where an amount is
                // expected.
                d["proposal"]["extra"] = {{"deep", {{"__bigint", "0x10"}}}};
              }),
       kNotAProposalFile},
      {"version 2", edited(p, [](Json& d) { d["pellamvault"] = 2; }), kUnsupportedVersion},
      {"version as text", edited(p, [](Json& d) { d["pellamvault"] = "1"; }), kUnsupportedVersion},
      {"no version", edited(p, [](Json& d) { d.erase("pellamvault"); }), kUnsupportedVersion},
      {"no proposal", edited(p, [](Json& d) { d.erase("proposal"); }), kUnsupportedVersion},
      {"a list", "[1]", kUnsupportedVersion},
      {"amount as a plain number", edited(p, setRaw(1500000)), kMalformedAmount},
      {"amount as text", edited(p, setRaw("1500000")), kMalformedAmount},
      {"negative amount", edited(p, setRaw({{"__bigint", "-1500000"}})), kMalformedAmount},
      {"no amount", edited(p, [](Json& d) { d["proposal"]["action"].erase("amount"); }),
       "Malformed proposal in proposal file (proposal.action.amount: missing)"},
      {"no action", edited(p, [](Json& d) { d["proposal"].erase("action"); }),
       "Malformed proposal in proposal file (proposal.action: missing)"},
      {"stated recipient changed",
       edited(p, [](Json& d) { d["proposal"]["action"]["recipient"] = owner(3); }),
       "Transaction pays a different recipient than stated (possible tampering)"},
      {"stated amount changed", edited(p, setRaw({{"__bigint", "15000000"}})),
       "Transaction moves a different amount than stated (possible tampering)"},
      {"nested without end",
       R"({"pellamvault":1,"proposal":{"a":)" + std::string(100000, '[') +
           std::string(100000, ']') + R"(,"b":1}})",
       kNotAProposalFile},
      {"a transaction nested without end",
       edited(p,
              [](Json& d) {
                // The nesting sits inside the string, so the outer document parses normally and
                // the limit has to hold again when the transaction text is parsed.
                d["proposal"]["backendRef"] = R"({"x":)" + std::string(100000, '{') + "}";
              }),
       "Proposal carries no readable transaction (possible tampering)"},
      {"another vault's proposal", serializeProposalDocument(tronTransfer()),
       "Proposal is addressed to a different vault (possible tampering)"},
  };
  // Each row differs from a valid document in one respect, and the refusal must match word for
  // word.
  for (const auto& c : cases) EXPECT_EQ(refusalOf(c.text), c.refusal) << c.name;

  // The same amount written as a tagged integer, with leading zeros, is the accepted form.
  EXPECT_EQ(refusalOf(edited(p, setRaw({{"__bigint", "001500000"}}))), "no error");
}

TEST(ProposalDocument, SafeApprovalsAreOnlyThoseItsSignaturesProve) {
  Proposal p = safeTransfer({1});
  // A real signature over the same transfer, but made by a key that does not belong to the vault.
  const auto byOutsider = safeTransfer({kOutsider}).approvals[0].signature;
  // An outsider's signature claiming to be signer 2, and signer 1 listed twice.
  p.approvals.insert(p.approvals.begin(), {owner(2), 5, byOutsider, {}});
  // The insertion above moved the genuine approval to index 1. Its signature is reused with
  // another time, 99, to tell the copy from the first.
  p.approvals.push_back({owner(1), 99, p.approvals[1].signature, {}});
  const Proposal imported = import(serializeProposalDocument(p), safeVault());
  // Three approvals went in and one comes out: the false claim for signer 2 is dropped and the two
  // entries for signer 1 become one.
  ASSERT_EQ(imported.approvals.size(), 1u);
  // Equal to the genuine approval in each field, so the entry with time 99 did not replace it.
  EXPECT_EQ(imported.approvals[0], safeTransfer({1}).approvals[0]);
}

TEST(ProposalDocument, ArrivesPendingWhateverTheSenderSaid) {
  Proposal p = safeTransfer({1});
  // Sender's claims that must not survive: nothing in the document proves that the transfer was
  // executed.
  p.state = domain::ProposalState::Executed;
  p.executedTxRef = "0x" + std::string(64, 'e');
  const Proposal imported = import(serializeProposalDocument(p), safeVault());
  EXPECT_EQ(imported.state, domain::ProposalState::Pending);
  EXPECT_FALSE(imported.executedTxRef);
  // A state the reader does not know is ignored too, not refused.
  EXPECT_EQ(refusalOf(edited(p, [](Json& d) { d["proposal"]["state"] = "done"; })), "no error");
}

TEST(ProposalDocument, TokensComeFromTheReceiversOwnRegistry) {
  // The sender claims 18 decimals for the receiver's USDC: the receiver's record wins.
  const Proposal tracked =
      import(serializeProposalDocument(safeTransfer({1}, sepoliaUsdc("FAKE", 18))), safeVault());
  const auto& token = std::get<domain::TransferAction>(tracked.action).amount.token;
  // Decimals decide how an amount is read. The raw 1500000 is 1.5 with 6 decimals but 1.5e-12 with
  // the claimed 18, so the receiver's value has to be used.
  EXPECT_EQ(token, (domain::Token{
                       "evm", "11155111", kUsdcSepolia, "USD Coin (testnet)", "USDC", 6, {}, {}}));

  const Proposal untracked =
      import(serializeProposalDocument(safeTransfer({1}, sepoliaUsdc("FAKE", 18))), safeVault(),
             noTokens());
  auto expected = sepoliaUsdc("FAKE", 18);
  // With no local record the sender's description is all there is. It is kept, wrong decimals
  // included, but marked as unverified.
  expected.unverified = true;
  EXPECT_EQ(std::get<domain::TransferAction>(untracked.action).amount.token, expected);
}

TEST(ProposalDocument, TronCopiesFoldTogether) {
  const Vault vault = tronVault();
  const Proposal held = import(serializeProposalDocument(tronTransfer({1})), vault, noTokens());
  const Proposal newer = import(serializeProposalDocument(tronTransfer({1, 2})), vault, noTokens());

  const Proposal folded = domain::mergeProposal(held, newer);
  // The held copy has one signature and the newer has two; the fold ends with the newer list, in
  // the same order and without repeating the shared one.
  EXPECT_EQ(tronSignatures(folded), tronSignatures(newer));
  EXPECT_EQ(folded.approvals.size(), 2u);
  EXPECT_EQ(domain::mergeProposal(folded, held), folded);  // an older copy adds nothing

  // Hex digits in upper case verify (ids compare without case) but are not the same bytes.
  const Proposal shouting =
      import(edited(tronTransfer({2}),
                    [](Json& d) {
                      // The transaction is a string of JSON, so it is parsed, changed and written
                      // back as a string.
                      Json ref = Json::parse(d["proposal"]["backendRef"].get<std::string>());
                      std::string hex = ref["tx"]["raw_data_hex"];
                      for (auto& c : hex)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      ref["tx"]["raw_data_hex"] = hex;
                      d["proposal"]["backendRef"] = ref.dump();
                    }),
             vault, noTokens());
  // The import accepted both copies, so the merge needs its own check: signatures are not combined
  // when the transaction texts differ.
  EXPECT_EQ(test::errorOf([&] { domain::mergeProposal(held, shouting); }),
            domain::kDifferentTransaction);
}

TEST(ProposalDocument, ASquadsDocumentNeedsTheSquadsAdapter) {
  const Vault vault = domain::vaultFromJson(Json::parse(readFixture("squads_vault.json")));
  // The document itself is sound, but with no adapter to ask the chain the import must refuse it
  // and not take it on trust.
  EXPECT_EQ(refusalOf(readFixture("squads_transfer.json"), vault),
            "Proposal cannot be verified against chain state");
}

}  // namespace
}  // namespace pv::exchange
