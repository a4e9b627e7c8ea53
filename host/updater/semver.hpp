#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release and build metadata) and their
// precedence, which decides whether a release is newer than the running build.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::host {

struct SemVer {
  std::string major, minor, patch;  // decimal digits, no leading zero
  std::vector<std::string> preRelease;
  std::string build;  // kept, but no part of the order
};

// None when `text` is not a semantic version.
std::optional<SemVer> parseSemVer(std::string_view text);

// Negative, zero or positive as `a` comes before, level with or after `b`.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace pv::host
