#pragma once
// The update endpoint's manifest: the offered version, its notes and date, and per target the
// archive and its signature.

#include <optional>
#include <string>
#include <string_view>

namespace pv::host {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

// The release `manifest` offers to `target` ("linux-x86_64"): its `platforms` entry for the
// target with the bundle-type suffix, else for the plain target; without `platforms`, the
// top-level `url` and `signature`. Throws pv::Error naming what is missing or malformed.
Release readManifest(std::string_view manifest, std::string_view target,
                     std::string_view bundleType);

}  // namespace pv::host
