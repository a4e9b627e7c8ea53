/*
 * Converts a Token to and from a JSON object, with reading stricter than writing: the decimals
 * range is checked only on the way in.
 */
#include "app/domain/token_json.hpp"

#include "app/domain/json_fields.hpp"

namespace pv::domain {

using json_fields::Fields;
using json_fields::Json;

Json tokenToJson(const Token& token) {
  Json out = Json::object();
  out["chain"] = token.chain;
  out["networkId"] = token.networkId;
  out["address"] = token.address;
  out["name"] = token.name;
  out["symbol"] = token.symbol;
  out["decimals"] = token.decimals;
  // An unset flag is left out, not written as false, so unset and false stay distinct after a
  // round trip.
  if (token.custom) out["custom"] = *token.custom;
  if (token.unverified) out["unverified"] = *token.unverified;
  return out;
}

Token tokenFromJson(const Json& value, const std::string& path) {
  Fields f(value, path);
  Token t;
  t.chain = f.text("chain");
  t.networkId = f.text("networkId");
  t.address = f.text("address");
  t.name = f.text("name");
  t.symbol = f.text("symbol");
  t.decimals = f.smallInteger("decimals");
  // Both ends are allowed: 0 and 255 pass, while -1 and 256 fail with the member's path.
  if (t.decimals < 0 || t.decimals > 255) json_fields::fail(f.path("decimals"), "out of range");
  t.custom = f.optionalBoolean("custom");
  t.unverified = f.optionalBoolean("unverified");
  return t;
}

}  // namespace pv::domain
