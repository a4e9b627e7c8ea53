#pragma once
// The host's side of the command surface: the dispatcher answers the 21 commands of the shared
// table, checking arguments and the lock before any body runs.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "boundary/commands.hpp"

namespace pv::host {

class HostState;

using boundary::CommandOutcome;
using boundary::CommandSpec;

class Dispatcher final : public boundary::CommandCaller {
 public:
  using SyncBody = std::function<nlohmann::json(const nlohmann::json& args)>;
  using AsyncBody = std::function<asio::awaitable<nlohmann::json>(nlohmann::json args)>;

  Dispatcher(HostState& state, asio::thread_pool& runtime);

  void implement(std::string_view name, SyncBody body);
  void implementAsync(std::string_view name, AsyncBody body);

  // Sync commands reply before this returns; async ones reply later from a runtime thread.
  void call(std::string_view name, const nlohmann::json& args, Reply reply) override;

 private:
  struct Entry;

  HostState& state_;
  asio::thread_pool& runtime_;
  std::array<std::shared_ptr<Entry>, 21> bodies_;
};

}  // namespace pv::host
