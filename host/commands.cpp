#include "host/commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

#include "base/error.hpp"
#include "host/host_state.hpp"

namespace pv::host {
namespace {

using enum ArgType;
constexpr ArgSpec kMsg[] = {{"msg", Text}};
constexpr ArgSpec kUrl[] = {{"url", Text}};
constexpr ArgSpec kReason[] = {{"reason", Text}};
constexpr ArgSpec kData[] = {{"data", Text}};
constexpr ArgSpec kRpc[] = {{"url", Text}, {"body", Text}, {"headers", Headers}};
constexpr ArgSpec kDeviceId[] = {{"deviceId", OptionalText}};
constexpr ArgSpec kApdu[] = {{"apduHex", Text}};

constexpr std::array<CommandSpec, 21> kTable{{
    {"app_version", {}, false, true},
    {"app_trace", kMsg, false, true},
    {"open_url", kUrl, false, true},
    {"app_lock", {}, false, true},
    {"auth_verify", kReason, false, false},
    {"storage_load", {}, true, true},
    {"storage_save", kData, true, true},
    {"rpc_post", kRpc, true, false},
    {"update_check", {}, false, false},
    {"update_install", {}, true, false},
    {"ledger_list", {}, false, false},
    {"ledger_connect", kDeviceId, false, false},
    {"ledger_exchange", kApdu, true, false},
    {"ledger_disconnect", {}, false, false},
    {"ledger_usb_is_connected", {}, false, false},
    {"ledger_ble_scan", {}, false, false},
    {"ledger_ble_connect", kDeviceId, false, false},
    {"ledger_ble_exchange", kApdu, true, false},
    {"ledger_ble_disconnect", {}, false, false},
    {"ledger_ble_reconnect", {}, false, false},
    {"ledger_ble_is_connected", {}, false, false},
}};

std::string typeName(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// The bridge's own argument error, raised before a command body runs.
std::string argError(std::string_view command, std::string_view key, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + why;
}

// Returns the empty text when the arguments fit the command's declared keys.
std::string checkArgs(const CommandSpec& spec, const nlohmann::json& args) {
  if (!args.is_object() && !args.is_null()) return "invalid args for command `" + std::string(spec.name) + "`: expected an object";
  for (const auto& a : spec.args) {
    const auto it = args.is_object() ? args.find(a.key) : args.end();
    const bool present = args.is_object() && it != args.end();
    switch (a.type) {
      case Text:
        if (!present) return argError(spec.name, a.key, "missing required key " + std::string(a.key));
        if (!it->is_string()) return argError(spec.name, a.key, "invalid type: " + typeName(*it) + ", expected a string");
        break;
      case OptionalText:
        if (present && !it->is_null() && !it->is_string())
          return argError(spec.name, a.key, "invalid type: " + typeName(*it) + ", expected a string or null");
        break;
      case Headers:
        if (!present || it->is_null()) break;
        if (!it->is_array()) return argError(spec.name, a.key, "invalid type: " + typeName(*it) + ", expected a list of [name, value] pairs");
        for (const auto& pair : *it) {
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return argError(spec.name, a.key, "expected a list of [name, value] pairs of strings");
        }
        break;
    }
  }
  return {};
}

CommandOutcome failure(std::string text) { return {false, nullptr, std::move(text)}; }

}  // namespace

struct Dispatcher::Entry {
  SyncBody sync;
  AsyncBody async;
};

const std::array<CommandSpec, 21>& commandTable() { return kTable; }

Dispatcher::Dispatcher(HostState& state, asio::thread_pool& runtime)
    : state_(state), runtime_(runtime) {}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const auto& spec : kTable)
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

void Dispatcher::implement(std::string_view name, SyncBody body) {
  const auto* spec = find(name);
  if (!spec || !spec->sync) throw std::logic_error("not a synchronous command: " + std::string(name));
  bodies_[spec - kTable.data()] = std::make_shared<Entry>(Entry{std::move(body), {}});
}

void Dispatcher::implementAsync(std::string_view name, AsyncBody body) {
  const auto* spec = find(name);
  if (!spec || spec->sync) throw std::logic_error("not an asynchronous command: " + std::string(name));
  bodies_[spec - kTable.data()] = std::make_shared<Entry>(Entry{{}, std::move(body)});
}

void Dispatcher::call(std::string_view name, const nlohmann::json& args, Reply reply) {
  const auto* spec = find(name);
  if (!spec) return reply(failure("command " + std::string(name) + " not found"));
  if (auto why = checkArgs(*spec, args); !why.empty()) return reply(failure(std::move(why)));
  if (spec->gated && state_.get<AppLock>().isLocked()) return reply(failure("app is locked"));

  const auto entry = bodies_[spec - kTable.data()];
  if (!entry) return reply(failure(std::string(name) + " is not available in this build yet"));

  const nlohmann::json& a = args.is_null() ? nlohmann::json::object() : args;
  if (spec->sync) {
    try {
      return reply({true, entry->sync(a), {}});
    } catch (const std::exception& e) {
      return reply(failure(e.what()));
    }
  }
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
