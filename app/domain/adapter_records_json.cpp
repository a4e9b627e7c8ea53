/*
 * Converts the adapter records to ordered JSON and back, with a writer and a reader for each.
 * Writers leave out optional members that are unset. Readers go through Fields, started with the
 * record's name or a nested path, so that a failure can be tied to the member that caused it.
 */
#include "app/domain/adapter_records_json.hpp"

#include "app/codec/hex.hpp"
#include "app/domain/json_fields.hpp"
#include "app/domain/token_json.hpp"
#include "base/error.hpp"

namespace pv::domain {

using json_fields::Fields;
using json_fields::Json;

namespace {

// fromHex sees only the text, so its error is passed on through fail together with the member's
// path.
codec::Bytes hexMember(const Fields& f, const char* member) {
  try {
    return codec::fromHex(f.text(member));
  } catch (const Error& e) {
    json_fields::fail(f.path(member), e.what());
  }
}

}  // namespace

std::string_view confirmationText(ExecutionConfirmation c) {
  return c == ExecutionConfirmation::Confirmed ? "confirmed" : "unconfirmed";
}

Json signingRequestToJson(const SigningRequest& r) {
  Json display = Json::array();
  for (const auto& d : r.display) display.push_back(Json{{"label", d.label}, {"value", d.value}});
  Json out = Json::object();
  out["derivationPath"] = r.derivationPath;
  out["payload"] = codec::toHex(r.payload, true);
  // The record holds typed data as text but the JSON embeds it as a value. The reader dumps it
  // afresh, so a round trip keeps the value but not necessarily the spacing.
  if (r.typedData) out["typedData"] = json_fields::parse(*r.typedData, "typed data");
  // Tests presence, not truth: a set false is written as false, and only an unset flag is left
  // out.
  if (r.signByHash) out["signByHash"] = *r.signByHash;
  out["display"] = std::move(display);
  return out;
}

SigningRequest signingRequestFromJson(const Json& value) {
  Fields f(value, "signingRequest");
  SigningRequest r;
  r.derivationPath = f.text("derivationPath");
  r.payload = hexMember(f, "payload");
  if (const Json* typed = f.find("typedData")) {
    if (!typed->is_object()) json_fields::fail(f.path("typedData"), "expected an object");
    r.typedData = json_fields::dump(*typed);
  }
  r.signByHash = f.optionalBoolean("signByHash");
  const Json& display = f.array("display");
  for (std::size_t i = 0; i < display.size(); ++i) {
    // The path carries the index, so a fault in the second entry is reported under the display
    // path followed by "[1]".
    Fields d(display[i], f.path("display") + "[" + std::to_string(i) + "]");
    r.display.push_back({d.text("label"), d.text("value")});
  }
  return r;
}

Json signedResultToJson(const SignedResult& s) {
  Json out = Json::object();
  out["signature"] = codec::toHex(s.signature, true);
  out["signerAddress"] = s.signerAddress;
  return out;
}

SignedResult signedResultFromJson(const Json& value) {
  Fields f(value, "signedResult");
  // Braced initialisers run left to right, so a bad signature is reported before a missing signer
  // address.
  return {hexMember(f, "signature"), f.text("signerAddress")};
}

Json simulationResultToJson(const SimulationResult& r) {
  Json changes = Json::array();
  for (const auto& c : r.balanceChanges) {
    Json entry = Json::object();
    entry["token"] = tokenToJson(c.token);
    // Deltas are unbounded, and a plain JSON number would lose digits above 2^53 in readers that
    // hold numbers as doubles.
    entry["delta"] = json_fields::taggedInteger(c.delta);
    changes.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["ok"] = r.ok;
  out["balanceChanges"] = std::move(changes);
  if (r.error) out["error"] = *r.error;
  return out;
}

SimulationResult simulationResultFromJson(const Json& value) {
  Fields f(value, "simulationResult");
  SimulationResult r;
  r.ok = f.boolean("ok");
  const Json& changes = f.array("balanceChanges");
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Fields c(changes[i], f.path("balanceChanges") + "[" + std::to_string(i) + "]");
    r.balanceChanges.push_back({tokenFromJson(c.object("token"), c.path("token")),
                                json_fields::taggedInteger(c.at("delta"), c.path("delta"), true)});
  }
  r.error = f.optionalText("error");
  return r;
}

Json queueInfoToJson(const QueueInfo& q) {
  Json out = Json::object();
  out["nonce"] = q.nonce;
  if (q.waitingFor) out["waitingFor"] = *q.waitingFor;
  out["conflict"] = q.conflict;
  out["discardable"] = q.discardable;
  return out;
}

QueueInfo queueInfoFromJson(const Json& value) {
  Fields f(value, "queueInfo");
  // Filled by position, so the order must follow the members of QueueInfo. The last two are both
  // bool, and swapping them would still compile.
  return {f.text("nonce"), f.optionalText("waitingFor"), f.boolean("conflict"),
          f.boolean("discardable")};
}

}  // namespace pv::domain
