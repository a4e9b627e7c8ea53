/*
 * Parses semantic versions into text parts and orders them. parseSemVer cuts the text from the
 * back (build, pre-release, core) and checks each part. compareSemVer repeats none of those checks
 * and depends on them. Numbers stay as digits, so none can overflow.
 */
#include "host/updater/semver.hpp"

namespace pv::host {
namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "0" and "10" pass, "01" does not. compareNumbers needs this, because it lets the length decide
// first.
bool isNumber(std::string_view s) {
  return isDigits(s) && (s.size() == 1 || s[0] != '0');
}

bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and the callers then refuse the empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numbers of any length: a longer one (no leading zeros) is the larger.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
  SemVer v;
  // The build goes first because it may hold a dash: in "1.0.0+a-b" no pre-release begins.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!isIdentifier(id)) return std::nullopt;
    v.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // "rc.01" is refused for its leading zero, while "rc.0a" passes because it is not all
      // digits.
      if (!isIdentifier(id) || (isDigits(id) && !isNumber(id))) return std::nullopt;
      v.preRelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (auto n : core)
    if (!isNumber(n)) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{&a.major, &b.major}, {&a.minor, &b.minor}, {&a.patch, &b.patch}})
    if (int c = compareNumbers(*x, *y)) return c;
  // A pre-release comes before the release itself.
  if (a.preRelease.empty() != b.preRelease.empty()) return a.preRelease.empty() ? 1 : -1;
  // The first difference decides: for "rc.2" and "rc.10" the "rc" parts are equal, then "2" is
  // shorter than "10", giving -1.
  for (std::size_t i = 0; i < a.preRelease.size() && i < b.preRelease.size(); ++i) {
    const auto& x = a.preRelease[i];
    const auto& y = b.preRelease[i];
    const bool xn = isDigits(x), yn = isDigits(y);
    if (xn && yn) {
      if (int c = compareNumbers(x, y)) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the longer list is later: "alpha" comes before "alpha.1".
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace pv::host
