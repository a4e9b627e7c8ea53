/*
 * Reads typed values out of JSON and turns each mismatch into an Error that starts with the
 * member's path. Fields wraps one object: its required readers go through at, its optional ones
 * through find, and both hand text and numbers to the free functions textValue and integerValue.
 * Integers too large for 64 bits travel as tagged decimal text, and parse and dump translate the
 * library's exceptions into Error.
 */
#include "app/domain/json_fields.hpp"

#include <cmath>

#include "base/error.hpp"

namespace pv::domain::json_fields {

void fail(const std::string& path, const std::string& what) {
  throw Error(path + ": " + what);
}

// Only a reference to the value is kept, so the JSON must outlive this object and the pointers and
// references it hands out.
Fields::Fields(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) fail(path_, "expected an object");
}

const Json* Fields::find(const char* member) const {
  auto it = value_.find(member);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& Fields::at(const char* member) const {
  const Json* v = find(member);
  if (!v) fail(path(member), "missing");
  return *v;
}

std::string Fields::text(const char* member) const {
  return textValue(at(member), path(member));
}

std::optional<std::string> Fields::optionalText(const char* member) const {
  const Json* v = find(member);
  if (!v) return std::nullopt;
  return textValue(*v, path(member));
}

std::int64_t Fields::integer(const char* member) const {
  return integerValue(at(member), path(member));
}

int Fields::smallInteger(const char* member) const {
  std::int64_t v = integer(member);
  // The bound of one billion either way fits a 32-bit int, so the cast below cannot change the
  // number.
  if (v < -1'000'000'000 || v > 1'000'000'000) fail(path(member), "number out of range");
  return static_cast<int>(v);
}

std::optional<bool> Fields::optionalBoolean(const char* member) const {
  const Json* v = find(member);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(path(member), "expected true or false");
  return v->get<bool>();
}

bool Fields::boolean(const char* member) const {
  // Checked first because optionalBoolean returns none for an absent or null member, and
  // dereferencing that would be undefined.
  if (!find(member)) fail(path(member), "missing");
  return *optionalBoolean(member);
}

const Json& Fields::array(const char* member) const {
  const Json& v = at(member);
  if (!v.is_array()) fail(path(member), "expected a list");
  return v;
}

const Json& Fields::object(const char* member) const {
  const Json& v = at(member);
  if (!v.is_object()) fail(path(member), "expected an object");
  return v;
}

std::string textValue(const Json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "expected text");
  return value.get<std::string>();
}

std::int64_t integerValue(const Json& value, const std::string& path) {
  // The library also reports unsigned numbers as integers, so they are excluded here and get their
  // own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // An unsigned value above INT64_MAX would turn negative in the cast.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) fail(path, "number out of range");
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    // Beyond 2^53 a JavaScript number is no longer an exact integer.
    double d = value.get<double>();
    // Accepts 3.0 as 3 and refuses 3.5, infinities and NaN; the size limit also keeps the cast to
    // 64 bits within range.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740991.0)
      return static_cast<std::int64_t>(d);
  }
  fail(path, "expected an integer");
}

UnboundedInt taggedInteger(const Json& value, const std::string& path, bool allowNegative) {
  if (!value.is_object() || !value.contains("__bigint"))
    fail(path, "expected a {\"__bigint\": \"<digits>\"} object");
  // The const subscript requires the key to exist, which is why the contains check comes before
  // it.
  const Json& digits = value["__bigint"];
  if (!digits.is_string()) fail(path, "__bigint must be decimal text");
  auto parsed = UnboundedInt::tryFromDecimal(digits.get_ref<const std::string&>());
  if (!parsed) fail(path, "__bigint must be decimal text");
  if (parsed->isNegative() && !allowNegative) fail(path, "must not be negative");
  return *parsed;
}

Json taggedInteger(const UnboundedInt& value) {
  Json out = Json::object();
  out["__bigint"] = value.decimal();
  return out;
}

Json parse(std::string_view text, const std::string& what) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    // The library's own message is dropped; the caller's `what` names the document instead.
    throw Error(what + " is not valid JSON");
  }
}

std::string dump(const Json& value) {
  try {
    // With its default settings dump throws on strings that are not valid UTF-8, which is the
    // failure translated below.
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    throw Error("text is not valid UTF-8");
  }
}

}  // namespace pv::domain::json_fields
