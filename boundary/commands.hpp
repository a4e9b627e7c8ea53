#pragma once
// The fixed command surface between the app core and the host: 21 names, exact argument
// keys, one JSON result or one plain error text. Both sides build on this; neither owns it.

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace pv::boundary {

enum class ArgType { Text, OptionalText, Headers };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  bool gated;  // refused with "app is locked" while locked, before anything else
  bool sync;   // answered on the caller's thread; the others run as runtime tasks
};

const std::array<CommandSpec, 21>& commandTable();

// The table's entry for `name`, or null when it names no command.
const CommandSpec* findCommand(std::string_view name);

// The bridge's argument error for `args`, or the empty text when they fit the declared keys.
std::string checkArguments(const CommandSpec& spec, const nlohmann::json& args);

// Why a call is refused before any body runs, in the order the host checks: an unknown name,
// arguments that do not fit, then the lock for the gated commands. Empty when it may run.
std::string refusal(std::string_view name, const nlohmann::json& args, bool locked);

struct CommandOutcome {
  bool ok = false;
  nlohmann::json value;  // the result when ok
  std::string error;     // the one text otherwise
};

// What the core calls; the host (or a test's stand-in) answers.
class CommandCaller {
 public:
  using Reply = std::function<void(CommandOutcome)>;
  virtual ~CommandCaller() = default;

  // `reply` is called exactly once, on any thread, possibly before this returns.
  virtual void call(std::string_view name, const nlohmann::json& args, Reply reply) = 0;
};

}  // namespace pv::boundary
