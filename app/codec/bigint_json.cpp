/*
 * Writes big integers as tagged JSON objects holding decimal text, reads them back, and checks
 * whole documents for malformed tags by running the same reader on each tagged object found.
 */
#include "app/codec/bigint_json.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace pv::codec {

nlohmann::json bigIntToJson(const BigInt& value) {
  return nlohmann::json{{kBigIntTag, toDecimal(value)}};
}

bool isTaggedBigInt(const nlohmann::json& value) {
  return value.is_object() && value.contains(kBigIntTag);
}

BigInt bigIntFromJson(const nlohmann::json& value) {
  if (!isTaggedBigInt(value)) throw Error("expected a {\"__bigint\": …} object");
  // Digits must be text: a plain JSON number is refused here, even a small one.
  const auto& text = value.at(kBigIntTag);
  if (!text.is_string()) throw Error("__bigint value must be decimal text");
  return parseBigInt(text.get_ref<const std::string&>());
}

void checkTaggedBigInts(const nlohmann::json& document) {
  // Iterative walk: a hostile document may nest deeper than the stack allows.
  std::vector<const nlohmann::json*> pending{&document};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    if (isTaggedBigInt(*node)) {
      // Called for its exception; the value is dropped. Members of a tagged object are not walked
      // further.
      bigIntFromJson(*node);
      continue;
    }
    if (node->is_structured())
      for (const auto& child : *node) pending.push_back(&child);
  }
}

}  // namespace pv::codec
