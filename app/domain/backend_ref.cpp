/*
 * Reads a Safe nonce or an ordering key out of a proposal's backendRef text. Each call parses the
 * text afresh, and a value of the wrong type or range counts as absent, just like a missing one.
 */
#include "app/domain/backend_ref.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace pv::domain {
namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> parsed(const std::string& text) {
  // The false turns exceptions off: malformed text gives a discarded value, which the next test
  // catches.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A non-negative integer written as decimal text or as a JSON number.
std::optional<UnboundedInt> nonNegativeInteger(const Json& value) {
  if (value.is_string()) {
    auto v = UnboundedInt::tryFromDecimal(value.get_ref<const std::string&>());
    if (v && !v->isNegative()) return v;
    return std::nullopt;
  }
  // Must come before the signed test: nlohmann counts unsigned values as integers too, and one
  // above 2^63 - 1 would not fit the int64 read.
  if (value.is_number_unsigned()) return UnboundedInt(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return UnboundedInt(v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<UnboundedInt> safeNonceOf(const Proposal& proposal) {
  auto ref = parsed(proposal.backendRef);
  if (!ref || !ref->contains("nonce")) return std::nullopt;
  return nonNegativeInteger((*ref)["nonce"]);
}

std::optional<UnboundedInt> chainOrderKeyOf(const Proposal& proposal) {
  auto ref = parsed(proposal.backendRef);
  if (!ref) return std::nullopt;
  // An index that is present but unusable, such as "abc" or -1, does not end the search; the
  // timestamp is tried next.
  if (auto it = ref->find("transactionIndex"); it != ref->end() && !it->is_null())
    if (auto key = nonNegativeInteger(*it)) return key;
  auto tx = ref->find("tx");
  if (tx == ref->end() || !tx->is_object()) return std::nullopt;
  auto raw = tx->find("raw_data");
  if (raw == tx->end() || !raw->is_object()) return std::nullopt;
  auto ts = raw->find("timestamp");
  if (ts == raw->end()) return std::nullopt;
  constexpr std::uint64_t kLimit = 9007199254740992ull;  // 2^53
  if (ts->is_number_unsigned() && ts->get<std::uint64_t>() < kLimit)
    return UnboundedInt(ts->get<std::uint64_t>());
  if (ts->is_number_integer() && !ts->is_number_unsigned()) {
    auto v = ts->get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) < kLimit) return UnboundedInt(v);
  }
  // A number written with a point or exponent is stored as a double, so 1.0e3 yields 1000 while
  // 1000.5 is refused. The range test must precede the cast, which is undefined for values that do
  // not fit.
  if (ts->is_number_float()) {
    double d = ts->get<double>();
    if (std::isfinite(d) && d >= 0 && d < 9007199254740992.0 && d == std::floor(d))
      return UnboundedInt(static_cast<std::uint64_t>(d));
  }
  return std::nullopt;
}

}  // namespace pv::domain
