/*
 * Turns backendRef text and its members into optional or null results, so malformed input reaches
 * the caller as a value to test.
 */
#include "app/adapters/backend_ref_json.hpp"

namespace pv::adapters {

std::optional<Json> parseBackendRef(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<domain::UnboundedInt> nonNegativeInteger(const Json& value) {
  if (value.is_string()) {
    auto v = domain::UnboundedInt::tryFromDecimal(value.get_ref<const std::string&>());
    if (v && !v->isNegative()) return v;
    return std::nullopt;
  }
  // A JSON integer too large for 64 bits parses as floating point and ends as none; larger values
  // must come as decimal text.
  if (value.is_number_unsigned()) return domain::UnboundedInt(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return domain::UnboundedInt(v);
  }
  return std::nullopt;
}

const Json& member(const Json& object, const char* name) {
  // Static, because the function returns a reference that must outlive the call.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

}  // namespace pv::adapters
