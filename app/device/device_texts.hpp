#pragma once
// English texts of the dictionary keys the device layer produces, for logs, the command-line
// tool and error texts; the page shows them in the user's language by key.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::device {

using TextParams = std::vector<std::pair<std::string, std::string>>;

// The key's English text with its "{name}" placeholders filled; the key itself when unknown.
std::string englishText(std::string_view key, const TextParams& params = {});

}  // namespace pv::device
