#pragma once
// The relay's command line.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "relay/relay_server.hpp"

namespace pv::relay {

struct CommandLine {
  RelayConfig config;
  bool help = false;
  bool version = false;
};

// The parsed command line (defaults filled in), or the refusal text. `args` leaves out argv[0].
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string_view>& args);

std::string usageText();

}  // namespace pv::relay
