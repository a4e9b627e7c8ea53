#pragma once
// A release offered to this build, with what installing it needs.

#include <optional>
#include <string>

namespace pv::host {

struct Update {
  std::string version;  // the offered release
  std::string current;  // the running build
  std::optional<std::string> notes;
  std::optional<std::string> date;  // publication date-time, as the manifest wrote it
  std::string url;                  // the archive
  std::string signature;            // its minisign signature file, base64
};

}  // namespace pv::host
