/*
 * Checks that proposals, vaults and adapter records survive the trip to JSON and back, and that
 * malformed proposals are refused with the path of the offending member. Text is compared byte for
 * byte, so member order matters as well as content. Large amounts travel as an object with a
 * "__bigint" decimal string, since a JSON number can lose digits in many readers; absent optional
 * members are omitted. The failure cases start from one valid TRON record and damage a single
 * place, so the message can be tied to that place.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/domain/adapter_records_json.hpp"
#include "app/domain/proposal_json.hpp"
#include "app/domain/vault_json.hpp"
#include "domain_fixtures.hpp"

namespace pv::domain::test {
namespace {

// A TRON transfer as the exchange document carries it: members in the record's order, the
// amount tagged, the backendRef a string holding JSON.
const std::string kTronTransfer =
    R"json({"id":"9f2b","vaultId":"tron:nile:TJRabPrwbZy45sbavfcjinPJC18kjpRTv8",)json"
    R"json("action":{"kind":"transfer","amount":{"token":{"chain":"tron","networkId":"nile",)json"
    R"json("address":"TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf","name":"Tether USD (testnet)",)json"
    R"json("symbol":"USDT","decimals":6,"unverified":true},"raw":{"__bigint":"1180591620717411303424"}},)json"
    R"json("recipient":"TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"},"state":"executed",)json"
    R"json("approvals":[{"signer":"TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t","at":1700000000500,"txRef":"9f2b"}],)json"
    R"json("createdBy":"","createdAt":1700000000000,"backendRef":"{\"tx\":{\"txID\":\"9f2b\"}}",)json"
    R"json("executedTxRef":"9f2b"})json";

// Reads the record, spot-checks fields whose loss would be easy to miss, then writes it again. The
// amount doesn't fit in 64 bits, so it shows that the value never passes through a machine
// integer.
TEST(ProposalJson, ReadsAndWritesTheExchangeFormExactly) {
  Proposal p = proposalFromJsonText(kTronTransfer);
  const auto& t = std::get<TransferAction>(p.action);
  EXPECT_EQ(t.amount.raw.decimal(), "1180591620717411303424");  // 2^70, beyond any double
  EXPECT_EQ(t.amount.token.unverified, std::optional<bool>(true));
  // The record has "unverified" but no "custom". An absent flag must stay empty and not turn into
  // false, or the text written back would gain a member.
  EXPECT_EQ(t.amount.token.custom, std::nullopt);
  EXPECT_EQ(p.state, ProposalState::Executed);
  EXPECT_EQ(p.approvals.at(0).txRef, std::optional<std::string>("9f2b"));
  EXPECT_EQ(proposalToJsonText(p), kTronTransfer);
}

// Together the four proposals cover a signer change, a cancel and a transfer, on Safe, Squads and
// TRON vaults. Comparing records as well as text catches both a field lost in reading and one
// written differently.
TEST(ProposalJson, EveryActionAndApprovalFormSurvivesAListRoundTrip) {
  Proposal safe = safeAt("7", signerChange(), ProposalState::Executable);
  // One approval carries the optional second value and the other leaves it out, so both shapes go
  // through the writer.
  safe.approvals = {
      approval("0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb", "0x" + std::string(130, 'a')),
      approval("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359")};
  Proposal cancel = safeAt("8", cancelAt("8"), ProposalState::Rejected);
  Proposal removal =
      proposal("solana-1", kSquadsVault,
               ChangeSignersAction{{}, {"9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin"}, 1});
  std::vector<Proposal> list{safe, cancel, removal, proposalFromJsonText(kTronTransfer)};
  std::string text = proposalsToJsonText(list);
  EXPECT_EQ(proposalsFromJsonText(text), list);
  EXPECT_EQ(proposalsToJsonText(proposalsFromJsonText(text)), text);
  // Optional members are left out, not written as null.
  EXPECT_EQ(text.find("null"), std::string::npos);
  // Equal first and last positions mean the name occurs at most once: the TRON transfer has it,
  // and the three other proposals must not write an empty one.
  EXPECT_EQ(text.find("executedTxRef"), text.rfind("executedTxRef"));
}

TEST(ProposalJson, RefusesMalformedRecordsNamingTheMember) {
  // Puts raw JSON text in place of the tagged amount. If the tag in kTronTransfer ever changes,
  // find returns npos and replace throws std::out_of_range, so the helper can't quietly test an
  // unedited record.
  auto withRaw = [](const std::string& raw) {
    std::string text = kTronTransfer;
    std::string tagged = R"({"__bigint":"1180591620717411303424"})";
    return text.replace(text.find(tagged), tagged.size(), raw);
  };
  // A plain number is refused even when it is small enough to be exact, so there is a single
  // accepted form for amounts.
  EXPECT_EQ(errorOf([&] { proposalFromJsonText(withRaw("2500000")); }),
            R"(proposal.action.amount.raw: expected a {"__bigint": "<digits>"} object)");
  EXPECT_EQ(errorOf([&] { proposalFromJsonText(withRaw(R"({"__bigint":"12x"})")); }),
            "proposal.action.amount.raw: __bigint must be decimal text");
  // Valid decimal text, but a transfer amount can't be below zero. The balance delta further down
  // uses the same tag and may be negative, so the sign rule belongs to the member and not to the
  // tag.
  EXPECT_EQ(errorOf([&] { proposalFromJsonText(withRaw(R"({"__bigint":"-5"})")); }),
            "proposal.action.amount.raw: must not be negative");

  auto edited = [](const char* member, nlohmann::ordered_json value) {
    auto doc = nlohmann::ordered_json::parse(kTronTransfer);
    // A discarded value serves as the signal to erase the member. JSON null wouldn't do, because
    // null is itself a value that a document can hold.
    if (value.is_discarded())
      doc.erase(member);
    else
      doc[member] = value;
    return doc.dump();
  };
  nlohmann::ordered_json erase(nlohmann::ordered_json::value_t::discarded);
  EXPECT_EQ(errorOf([&] { proposalFromJsonText(edited("state", "done")); }),
            "proposal.state: unknown proposal state \"done\"");
  EXPECT_EQ(errorOf([&] { proposalFromJsonText(edited("vaultId", erase)); }),
            "proposal.vaultId: missing");
  EXPECT_EQ(errorOf([&] { proposalFromJsonText(edited("createdAt", "yesterday")); }),
            "proposal.createdAt: expected an integer");
  // The nested braces build the object {"kind":"burn"}, so the reader gets as far as the kind and
  // names the deeper path.
  EXPECT_EQ(errorOf([&] {
              proposalFromJsonText(edited("action", {{"kind", "burn"}}));
            }),
            "proposal.action.kind: unknown action kind \"burn\"");
  EXPECT_EQ(errorOf([&] { proposalFromJsonText("{\"id\":"); }), "proposal is not valid JSON");
  // The list reader reports under "proposals" and rejects an object, even an empty one, instead of
  // treating it as an empty list.
  EXPECT_EQ(errorOf([&] { proposalsFromJsonText("{}"); }), "proposals: expected a list");
}

// The second signer has no label and must be written back without one. Signer order is part of the
// text compared at the end.
TEST(VaultJson, KeepsSignerOrderAndOptionalLabels) {
  const std::string text =
      R"([{"id":"evm:1:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","chain":"evm","networkId":"1",)"
      R"("address":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","name":"Treasury","threshold":2,)"
      R"("signers":[{"address":"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359","label":"Alice"},)"
      R"({"address":"0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}]}])";
  auto vaults = vaultsFromJsonText(text);
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(vaults[0].signers.at(0).label, std::optional<std::string>("Alice"));
  EXPECT_EQ(vaults[0].signers.at(1).label, std::nullopt);
  EXPECT_EQ(vaultsToJsonText(vaults), text);
}

TEST(AdapterRecordJson, RoundTripsWithTaggedDeltasAndHexBytes) {
  // The fields are filled by position. The empty first string and the nullopt are part of the
  // check, as both must come back unchanged.
  SigningRequest request{"",
                         {0xde, 0xad},
                         R"({"primaryType":"SafeTx"})",
                         std::nullopt,
                         {{"Action", "Approve transfer"}, {"Amount", "1.5 USDC"}}};
  auto requestJson = signingRequestToJson(request);
  EXPECT_EQ(requestJson["payload"], "0xdead");
  EXPECT_EQ(signingRequestFromJson(requestJson), request);

  // A loss of 1500000 units: the minus sign stays inside the quoted digits.
  SimulationResult sim{true, {{usdc(), UnboundedInt::fromDecimal("-1500000")}}, std::nullopt};
  auto simJson = simulationResultToJson(sim);
  EXPECT_EQ(simJson["balanceChanges"][0]["delta"].dump(), R"({"__bigint":"-1500000"})");
  EXPECT_EQ(simulationResultFromJson(simJson), sim);

  QueueInfo info{"7", "5", true, false};
  EXPECT_EQ(queueInfoToJson(info).dump(),
            R"({"nonce":"7","waitingFor":"5","conflict":true,"discardable":false})");
  EXPECT_EQ(queueInfoFromJson(queueInfoToJson(info)), info);

  // The trailing underscore is there because signed is a C++ keyword.
  SignedResult signed_{{1, 2, 3}, "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"};
  EXPECT_EQ(signedResultFromJson(signedResultToJson(signed_)), signed_);
}

}  // namespace
}  // namespace pv::domain::test
