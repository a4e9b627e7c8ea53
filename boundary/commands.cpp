/*
 * Holds the fixed command list and decides, before any command runs, whether a call may go ahead.
 * refusal ties the parts together: it finds the table entry, has the arguments checked against the
 * keys that entry declares, and looks at the lock last. Each check answers with the error text
 * itself, and an empty text means it passed. The table is constant and lives as long as the
 * program, so pointers to its entries stay valid.
 */
#include "boundary/commands.hpp"

namespace pv::boundary {
namespace {

using enum ArgType;
// CommandSpec keeps only a span over these lists, so they must have static storage; commands with
// the same arguments share one.
constexpr ArgSpec kMsg[] = {{"msg", Text}};
constexpr ArgSpec kUrl[] = {{"url", Text}};
constexpr ArgSpec kReason[] = {{"reason", Text}};
constexpr ArgSpec kData[] = {{"data", Text}};
constexpr ArgSpec kRpc[] = {{"url", Text}, {"body", Text}, {"headers", Headers}};
constexpr ArgSpec kDeviceId[] = {{"deviceId", OptionalText}};
constexpr ArgSpec kApdu[] = {{"apduHex", Text}};

// The two flags are gated, then sync. The size has to be changed together with the entries, here
// and in commandTable's return type: too many entries don't compile, but too few would leave a
// blank entry that findCommand matches for an empty name.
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

std::string argError(std::string_view command, std::string_view key, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + why;
}

}  // namespace

const std::array<CommandSpec, 21>& commandTable() { return kTable; }

const CommandSpec* findCommand(std::string_view name) {
  for (const auto& spec : kTable)
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

// Reports the first problem in declared order. Null counts as no arguments, so app_lock accepts it
// while auth_verify answers that "reason" is missing. Keys the command doesn't declare are
// ignored, because the loop walks only the declared ones.
std::string checkArguments(const CommandSpec& spec, const nlohmann::json& args) {
  if (!args.is_object() && !args.is_null())
    return "invalid args for command `" + std::string(spec.name) + "`: expected an object";
  for (const auto& a : spec.args) {
    const auto it = args.is_object() ? args.find(a.key) : args.end();
    // The iterator may be dereferenced only when this is true; each case below tests it first.
    const bool present = args.is_object() && it != args.end();
    switch (a.type) {
      case Text:
        if (!present) return argError(spec.name, a.key, "missing required key " + std::string(a.key));
        if (!it->is_string())
          return argError(spec.name, a.key, "invalid type: " + typeName(*it) + ", expected a string");
        break;
      case OptionalText:
        if (present && !it->is_null() && !it->is_string())
          return argError(spec.name, a.key,
                          "invalid type: " + typeName(*it) + ", expected a string or null");
        break;
      case Headers:
        // Headers may be left out or null, and an empty list passes too.
        if (!present || it->is_null()) break;
        if (!it->is_array())
          return argError(spec.name, a.key,
                          "invalid type: " + typeName(*it) + ", expected a list of [name, value] pairs");
        for (const auto& pair : *it) {
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return argError(spec.name, a.key, "expected a list of [name, value] pairs of strings");
        }
        break;
    }
  }
  return {};
}

std::string refusal(std::string_view name, const nlohmann::json& args, bool locked) {
  const auto* spec = findCommand(name);
  if (!spec) return "command " + std::string(name) + " not found";
  // Arguments come before the lock: a locked rpc_post without a url gets the missing-key error,
  // not "app is locked".
  if (auto why = checkArguments(*spec, args); !why.empty()) return why;
  if (spec->gated && locked) return "app is locked";
  return {};
}

}  // namespace pv::boundary
