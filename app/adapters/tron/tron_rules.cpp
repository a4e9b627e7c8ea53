/*
 * Reads proposals through the JSON in their backendRef, to give one its place in order and to fold
 * two copies into one. Ordering is lenient, since an unusable timestamp just yields no key, while
 * merging throws on an unreadable ref or differing raw bytes. A merge starts from the first copy,
 * adds the second's signatures and approvals, and writes the result back into the serialized ref.
 */
#include "app/adapters/tron/tron_rules.hpp"

#include <algorithm>
#include <cmath>

#include "app/adapters/backend_ref_json.hpp"
#include "app/domain/merge.hpp"
#include "base/error.hpp"

namespace pv::adapters {
namespace {

// The id is cut to 80 characters so that an overlong one cannot swamp the error text.
Json backendRefObject(const domain::Proposal& p) {
  if (auto ref = parseBackendRef(p.backendRef)) return *ref;
  throw Error("Proposal " + p.id.substr(0, 80) + " has an unreadable backendRef");
}

}  // namespace

using domain::Approval;
using domain::Proposal;

std::optional<domain::UnboundedInt> TronRules::orderKeyOf(const Proposal& proposal) const {
  auto ref = parseBackendRef(proposal.backendRef);
  if (!ref) return std::nullopt;
  const Json& ts = member(member(member(*ref, "tx"), "raw_data"), "timestamp");
  // Timestamps past 2^53 cannot be told apart once the document passes through a JavaScript
  // number, so they give no order.
  constexpr std::uint64_t kLimit = 9007199254740992ull;
  if (ts.is_number_unsigned() && ts.get<std::uint64_t>() < kLimit)
    return domain::UnboundedInt(ts.get<std::uint64_t>());
  // is_number_integer also holds for unsigned values, so they are excluded here, having been
  // judged above.
  if (ts.is_number_integer() && !ts.is_number_unsigned()) {
    auto v = ts.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) < kLimit) return domain::UnboundedInt(v);
  }
  if (ts.is_number_float()) {
    double d = ts.get<double>();
    // A whole float counts: 1.7e12 gives 1700000000000, while 1.5 gives no key.
    if (std::isfinite(d) && d >= 0 && d < 9007199254740992.0 && d == std::floor(d))
      return domain::UnboundedInt(static_cast<std::uint64_t>(d));
  }
  return std::nullopt;
}

Proposal TronRules::merge(const Proposal& a, const Proposal& b) const {
  Json refA = backendRefObject(a);
  Json refB = backendRefObject(b);
  const Json& txA = member(refA, "tx");
  const Json& txB = member(refB, "tx");
  // Exact comparison: hex that differs only in letter case is still another byte string as far
  // as anyone checking the document is concerned.
  if (member(txA, "raw_data_hex") != member(txB, "raw_data_hex"))
    throw Error(domain::kDifferentTransaction);

  Json signatures = Json::array();
  // Keeps first-seen order: [s1, s2] and [s2, s3] become [s1, s2, s3].
  auto addSignatures = [&](const Json& list) {
    if (!list.is_array()) return;
    for (const auto& s : list)
      if (std::find(signatures.begin(), signatures.end(), s) == signatures.end())
        signatures.push_back(s);
  };
  addSignatures(member(txA, "signature"));
  addSignatures(member(txB, "signature"));

  Proposal out = a;
  for (const auto& theirs : b.approvals) {
    bool present = std::any_of(out.approvals.begin(), out.approvals.end(),
                               [&](const Approval& x) { return x.signer == theirs.signer; });
    if (!present) out.approvals.push_back(theirs);
  }
  // Assigning by key into a string or number would throw, so such a tx becomes an object first.
  if (!refA["tx"].is_object()) refA["tx"] = Json::object();
  refA["tx"]["signature"] = std::move(signatures);
  out.backendRef = refA.dump();
  return out;
}

}  // namespace pv::adapters
