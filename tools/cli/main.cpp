/*
 * Runs the command named by the first command-line word. CliCommand constructors fill a shared
 * map, where main looks that word up before handing the remaining words over as Args. The helpers
 * between them pick options, flags and plain words out of Args. A command's result becomes the
 * exit code; an exception gives 1, a missing or unknown command 2.
 */
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "base/error.hpp"
#include "tools/cli/cli.hpp"

namespace pv::cli {
namespace {

struct Entry {
  std::string usage;
  Run run;
};

// Built on first call, so a CliCommand constructed during static initialization finds a live map
// in whatever order translation units start.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

}  // namespace

CliCommand::CliCommand(std::string name, std::string usage, Run run) {
  // emplace keeps the first entry if a name is registered twice.
  registry().emplace(std::move(name), Entry{std::move(usage), std::move(run)});
}

std::string optionOr(const Args& args, const std::string& name, std::string fallback) {
  // Stops one word early: a name in last place has no value and counts as absent.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return fallback;
}

std::string option(const Args& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  throw Error("missing " + name);
}

bool flag(const Args& args, const std::string& name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

// With "--yes" listed as boolean, "--out f --yes a" yields just "a"; unlisted, "--yes" would
// swallow "a" as its value.
std::vector<std::string> positional(const Args& args,
                                    std::initializer_list<std::string_view> booleanFlags) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      bool boolean = false;
      for (auto f : booleanFlags) boolean = boolean || args[i] == f;
      if (boolean) continue;
      // An option takes the next word as its value unless that is another option.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::string readStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace pv::cli

int main(int argc, char** argv) {
  using namespace pv::cli;
  if (argc < 2 || !registry().count(argv[1])) {
    std::fprintf(stderr, "usage: pellamvault-cli <command> [arguments]\ncommands:\n");
    for (const auto& [name, e] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
    return 2;
  }
  try {
    return registry().at(argv[1]).run(Args(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
