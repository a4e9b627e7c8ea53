/*
 * Converts proposals, with their actions and approvals, to ordered JSON and back. Writing goes top
 * down: a list calls the proposal writer, which calls the action and approval writers, and the
 * text functions dump the result. Reading mirrors this, and each reader passes on a path that
 * grows with the nesting, so that an error can name the member at fault. Nothing is kept between
 * calls. Writers and readers must agree on member names and on which members may be absent.
 */
#include "app/domain/proposal_json.hpp"

#include "app/domain/json_fields.hpp"
#include "app/domain/token_json.hpp"
#include "base/error.hpp"

namespace pv::domain {

using json_fields::Fields;
using json_fields::Json;

namespace {

// Extends a path by a list position counted from zero: "proposals" with 3 becomes "proposals[3]".
std::string indexed(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

}  // namespace

// Writes the kind first and then the members of that kind only. The members follow insertion order
// because the JSON type is ordered, so moving an assignment changes the stored text.
Json actionToJson(const Action& action) {
  Json out = Json::object();
  out["kind"] = actionKind(action);
  if (const auto* t = std::get_if<TransferAction>(&action)) {
    Json amount = Json::object();
    amount["token"] = tokenToJson(t->amount.token);
    amount["raw"] = json_fields::taggedInteger(t->amount.raw);
    out["amount"] = std::move(amount);
    out["recipient"] = t->recipient;
  } else if (const auto* c = std::get_if<ChangeSignersAction>(&action)) {
    // Starts as an explicit array so that no added signers are written as [] and not as null; the
    // reader asks for an array here.
    Json add = Json::array();
    for (const auto& a : c->add) add.push_back(Json{{"address", a.address}});
    out["add"] = std::move(add);
    out["remove"] = c->remove;
    out["newThreshold"] = c->newThreshold;
  } else {
    // The last branch takes CancelAction for granted. A further alternative in the variant would
    // make std::get throw here until it gets its own branch.
    out["nonce"] = std::get<CancelAction>(action).nonce;
  }
  return out;
}

// Reads the kind first, since it decides which other members are looked up. Members belonging to
// another kind are not looked at.
Action actionFromJson(const Json& value, const std::string& path) {
  Fields f(value, path);
  std::string kind = f.text("kind");
  if (kind == kTransferKind) {
    Fields amount(f.object("amount"), f.path("amount"));
    TransferAction t;
    t.amount.token = tokenFromJson(amount.object("token"), amount.path("token"));
    t.amount.raw = json_fields::taggedInteger(amount.at("raw"), amount.path("raw"), false);
    t.recipient = f.text("recipient");
    return t;
  }
  if (kind == kChangeSignersKind) {
    ChangeSignersAction c;
    const Json& add = f.array("add");
    // Loops by index because the position goes into the path, so a bad second entry is reported
    // under an index of [1].
    for (std::size_t i = 0; i < add.size(); ++i)
      c.add.push_back({Fields(add[i], indexed(f.path("add"), i)).text("address")});
    const Json& remove = f.array("remove");
    for (std::size_t i = 0; i < remove.size(); ++i)
      c.remove.push_back(json_fields::textValue(remove[i], indexed(f.path("remove"), i)));
    c.newThreshold = f.smallInteger("newThreshold");
    return c;
  }
  if (kind == kCancelKind) return CancelAction{f.text("nonce")};
  // Reached only when no known kind matched. No return follows, so fail has to leave by throwing.
  json_fields::fail(f.path("kind"), "unknown action kind \"" + kind.substr(0, 40) + "\"");
}

Json approvalToJson(const Approval& approval) {
  Json out = Json::object();
  out["signer"] = approval.signer;
  out["at"] = approval.at;
  // An unset optional is left out and not written as null; approvalFromJson reads these two
  // through optionalText.
  if (approval.signature) out["signature"] = *approval.signature;
  if (approval.txRef) out["txRef"] = *approval.txRef;
  return out;
}

Approval approvalFromJson(const Json& value, const std::string& path) {
  Fields f(value, path);
  // The values fill Approval by position, so their order must match the struct's field order.
  // Swapping the last two would still compile, as both are optional strings.
  return {f.text("signer"), f.integer("at"), f.optionalText("signature"), f.optionalText("txRef")};
}

// The order of these assignments is the record's written order. Only executedTxRef may be absent
// from the output.
Json proposalToJson(const Proposal& p) {
  Json approvals = Json::array();
  for (const auto& a : p.approvals) approvals.push_back(approvalToJson(a));
  Json out = Json::object();
  out["id"] = p.id;
  out["vaultId"] = p.vaultId;
  out["action"] = actionToJson(p.action);
  out["state"] = stateText(p.state);
  out["approvals"] = std::move(approvals);
  out["createdBy"] = p.createdBy;
  out["createdAt"] = p.createdAt;
  out["backendRef"] = p.backendRef;
  if (p.executedTxRef) out["executedTxRef"] = *p.executedTxRef;
  return out;
}

Proposal proposalFromJson(const Json& value, const std::string& path) {
  Fields f(value, path);
  Proposal p;
  p.id = f.text("id");
  p.vaultId = f.text("vaultId");
  p.action = actionFromJson(f.object("action"), f.path("action"));
  // stateFromText knows nothing of the path, so its error is caught and raised again with the
  // member's location.
  try {
    p.state = stateFromText(f.text("state"));
  } catch (const Error& e) {
    json_fields::fail(f.path("state"), e.what());
  }
  const Json& approvals = f.array("approvals");
  for (std::size_t i = 0; i < approvals.size(); ++i)
    p.approvals.push_back(approvalFromJson(approvals[i], indexed(f.path("approvals"), i)));
  // A record without createdBy is accepted and reads as an empty string, whereas id, vaultId and
  // backendRef are read as required text.
  p.createdBy = f.optionalText("createdBy").value_or("");
  p.createdAt = f.integer("createdAt");
  p.backendRef = f.text("backendRef");
  p.executedTxRef = f.optionalText("executedTxRef");
  return p;
}

std::string proposalToJsonText(const Proposal& proposal) {
  return json_fields::dump(proposalToJson(proposal));
}

Proposal proposalFromJsonText(std::string_view text) {
  return proposalFromJson(json_fields::parse(text, "proposal"));
}

std::string proposalsToJsonText(const std::vector<Proposal>& proposals) {
  Json list = Json::array();
  for (const auto& p : proposals) list.push_back(proposalToJson(p));
  return json_fields::dump(list);
}

std::vector<Proposal> proposalsFromJsonText(std::string_view text) {
  Json list = json_fields::parse(text, "proposal list");
  // Checked before the loop because a JSON null has size zero and would otherwise pass for an
  // empty list.
  if (!list.is_array()) json_fields::fail("proposals", "expected a list");
  std::vector<Proposal> out;
  // One bad entry makes the whole read throw; no partial list is returned.
  for (std::size_t i = 0; i < list.size(); ++i)
    out.push_back(proposalFromJson(list[i], indexed("proposals", i)));
  return out;
}

}  // namespace pv::domain
