#pragma once
// Reading record members out of JSON with errors that name the member. Only the record JSON
// sources include this (it pulls in the whole JSON library).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/domain/unbounded_int.hpp"

namespace pv::domain::json_fields {

using Json = nlohmann::ordered_json;

// Members of one JSON object; a missing or null optional member reads as absent.
class Fields {
 public:
  // Throws pv::Error unless `value` is an object.
  Fields(const Json& value, std::string path);

  const Json* find(const char* member) const;  // null when absent or JSON null
  const Json& at(const char* member) const;    // throws when absent
  std::string text(const char* member) const;
  std::optional<std::string> optionalText(const char* member) const;
  std::int64_t integer(const char* member) const;
  int smallInteger(const char* member) const;
  std::optional<bool> optionalBoolean(const char* member) const;
  bool boolean(const char* member) const;
  const Json& array(const char* member) const;
  const Json& object(const char* member) const;
  std::string path(const char* member) const { return path_ + "." + member; }

 private:
  const Json& value_;
  std::string path_;
};

[[noreturn]] void fail(const std::string& path, const std::string& what);

// {"__bigint": "<decimal>"}; with allowNegative false a "-" is refused.
UnboundedInt taggedInteger(const Json& value, const std::string& path, bool allowNegative);
Json taggedInteger(const UnboundedInt& value);

// A plain JSON integer, also written as an integral float (a JavaScript number).
std::int64_t integerValue(const Json& value, const std::string& path);
std::string textValue(const Json& value, const std::string& path);

Json parse(std::string_view text, const std::string& what);
std::string dump(const Json& value);

}  // namespace pv::domain::json_fields
