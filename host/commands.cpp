/*
 * Routes a command by name to the body registered for it and hands the result to the reply.
 * Registration files each body under the command's index in the shared table, and a call looks up
 * that index once the refusal check has passed. Synchronous bodies run on the caller's thread,
 * asynchronous ones as coroutines on the runtime pool; a std::exception from either becomes a
 * failure text.
 */
#include "host/commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

#include "base/error.hpp"
#include "host/host_state.hpp"

namespace pv::host {
namespace {

CommandOutcome failure(std::string text) { return {false, nullptr, std::move(text)}; }

}  // namespace

struct Dispatcher::Entry {
  SyncBody sync;
  AsyncBody async;
};

Dispatcher::Dispatcher(HostState& state, asio::thread_pool& runtime)
    : state_(state), runtime_(runtime) {}

void Dispatcher::implement(std::string_view name, SyncBody body) {
  const auto* spec = boundary::findCommand(name);
  if (!spec || !spec->sync) throw std::logic_error("not a synchronous command: " + std::string(name));
  bodies_[spec - boundary::commandTable().data()] = std::make_shared<Entry>(Entry{std::move(body), {}});
}

void Dispatcher::implementAsync(std::string_view name, AsyncBody body) {
  const auto* spec = boundary::findCommand(name);
  if (!spec || spec->sync) throw std::logic_error("not an asynchronous command: " + std::string(name));
  bodies_[spec - boundary::commandTable().data()] = std::make_shared<Entry>(Entry{{}, std::move(body)});
}

void Dispatcher::call(std::string_view name, const nlohmann::json& args, Reply reply) {
  if (auto why = boundary::refusal(name, args, state_.get<AppLock>().isLocked()); !why.empty())
    return reply(failure(std::move(why)));
  // The pointer is used below without a null check, so refusal() has to give a reason for an
  // unknown name.
  const auto* spec = boundary::findCommand(name);

  const auto entry = bodies_[spec - boundary::commandTable().data()];
  if (!entry) return reply(failure(std::string(name) + " is not available in this build yet"));

  // With null replaced by an empty object, a body calling at() meets a missing key, not a type
  // error.
  const nlohmann::json& a = args.is_null() ? nlohmann::json::object() : args;
  if (spec->sync) {
    try {
      return reply({true, entry->sync(a), {}});
    } catch (const std::exception& e) {
      return reply(failure(e.what()));
    }
  }
  // A coroutine lambda reads its captures from the function object inside the Entry, so the entry
  // must stay in bodies_ until the coroutine ends.
  asio::co_spawn(
      runtime_, entry->async(a),
      [reply = std::move(reply)](std::exception_ptr e, nlohmann::json value) {
        if (!e) return reply({true, std::move(value), {}});
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          reply(failure(ex.what()));
        } catch (...) {
          reply(failure("the command's task failed"));
        }
      });
}

}  // namespace pv::host
