#pragma once
// The fixed command surface between the app core and the host: 21 names, exact argument
// keys, one JSON result or one plain error text.

#include <array>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace pv::host {

class HostState;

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

struct CommandOutcome {
  bool ok = false;
  nlohmann::json value;  // the result when ok
  std::string error;     // the one text otherwise
};

class Dispatcher {
 public:
  using Reply = std::function<void(CommandOutcome)>;
  using SyncBody = std::function<nlohmann::json(const nlohmann::json& args)>;
  using AsyncBody = std::function<asio::awaitable<nlohmann::json>(nlohmann::json args)>;

  Dispatcher(HostState& state, asio::thread_pool& runtime);

  void implement(std::string_view name, SyncBody body);
  void implementAsync(std::string_view name, AsyncBody body);

  // Sync commands reply before this returns; async ones reply later from a runtime thread.
  void call(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  struct Entry;
  const CommandSpec* find(std::string_view name) const;

  HostState& state_;
  asio::thread_pool& runtime_;
  std::array<std::shared_ptr<Entry>, 21> bodies_;
};

}  // namespace pv::host
