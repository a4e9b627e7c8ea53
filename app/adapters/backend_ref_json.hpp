#pragma once
// Reading a backendRef: the JSON object each family keeps its own facts in.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/domain/unbounded_int.hpp"

namespace pv::adapters {

using Json = nlohmann::ordered_json;

// The object, or none when the text is not a JSON object.
std::optional<Json> parseBackendRef(const std::string& text);

// A non-negative integer written as decimal text or as a JSON number.
std::optional<domain::UnboundedInt> nonNegativeInteger(const Json& value);

// A member of an object, or null when either is missing.
const Json& member(const Json& object, const char* name);

}  // namespace pv::adapters
