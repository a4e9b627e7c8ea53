#pragma once
// How device ids appear in results and in the log.

#include <optional>
#include <string>

namespace pv::host {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossyUtf8(const std::string& bytes);
// An optional id as None or Some("…"), quotes and control characters escaped.
std::string debugForm(const std::optional<std::string>& id);

}  // namespace pv::host
