#pragma once
// pellamvault-cli: results on stdout one value per line; bad input exits non-zero with the
// error text on stderr. Each file registers its subcommands with a static CliCommand.

#include <functional>
#include <initializer_list>
#include <string_view>
#include <string>
#include <vector>

namespace pv::cli {

using Args = std::vector<std::string>;  // the words after the subcommand
using Run = std::function<int(const Args& args)>;

struct CliCommand {
  CliCommand(std::string name, std::string usage, Run run);
};

// "--name value" lookup; throws pv::Error("missing --name") when required and absent.
std::string option(const Args& args, const std::string& name);
std::string optionOr(const Args& args, const std::string& name, std::string fallback);
bool flag(const Args& args, const std::string& name);
// Positional words (not options or their values), in order. Boolean flags take no value.
std::vector<std::string> positional(const Args& args,
                                    std::initializer_list<std::string_view> booleanFlags = {});
std::string readStdin();

}  // namespace pv::cli
