/*
 * Carries calls from the page to named handlers on the app loop, and events back to the page. A
 * request is posted to the loop, parsed, checked against the declared arguments and run as a
 * coroutine, whose result or exception becomes one reply with the caller's id. Events take a
 * separate path, serialized once and handed to each subscriber. The operation table is read
 * without a lock, so it must be filled before requests arrive; a mutex guards the subscriber list.
 */
#include "app/api/page_api.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <mutex>

#include "base/error.hpp"
#include "base/keyed_error.hpp"

namespace pv::api {

// Held through a shared_ptr so that subscription handles can refer to it weakly and may outlive
// the PageApi.
struct PageApi::Subscribers {
  std::mutex mutex;
  std::map<int, Sink> sinks;
  // Only ever counts up, so a late release cannot erase a newer subscriber under a reused key.
  int next = 0;
};

std::shared_ptr<PageApi::Subscribers> PageApi::makeSubscribers() {
  return std::make_shared<Subscribers>();
}

void PageApi::add(std::string op, std::vector<Arg> args, Handler handler) {
  // emplace keeps an existing entry: a name added twice stays with its first handler.
  ops_.emplace(std::move(op), Operation{std::move(args), std::move(handler)});
}

namespace {

nlohmann::json errorBody(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const KeyedError& k) {
    // Starts as an object so that an error without params sends {} and not null.
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [name, value] : k.params()) params[name] = value;
    return {{"key", k.key()}, {"params", params}, {"message", k.what()}};
  } catch (const std::exception& ex) {
    return {{"message", ex.what()}};
  } catch (...) {
    return {{"message", "unknown error"}};
  }
}

// Number takes fractions as well as integers, so 2.5 passes here; ranges and whole numbers are the
// handler's to check.
bool fits(ArgType type, const nlohmann::json& value) {
  switch (type) {
    case ArgType::Text: return value.is_string();
    case ArgType::OptionalText: return value.is_string() || value.is_null();
    case ArgType::Number: return value.is_number();
    case ArgType::Boolean: return value.is_boolean();
    case ArgType::Object: return value.is_object();
    case ArgType::List: return value.is_array();
  }
  return false;
}

const char* describe(ArgType type) {
  switch (type) {
    case ArgType::Text: return "a string";
    case ArgType::OptionalText: return "a string or null";
    case ArgType::Number: return "a number";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Object: return "an object";
    case ArgType::List: return "a list";
  }
  return "?";
}

// The refusal for arguments that do not fit the declaration, or the empty text.
std::string checkArgs(const std::string& op, const std::vector<Arg>& declared,
                      const nlohmann::json& args) {
  if (!args.is_object()) return "invalid args for operation `" + op + "`: expected an object";
  for (auto item = args.begin(); item != args.end(); ++item) {
    const std::string& key = item.key();
    const bool known = std::any_of(declared.begin(), declared.end(),
                                   [&](const Arg& a) { return a.key == key; });
    if (!known) return "invalid args for operation `" + op + "`: unknown key `" + key.substr(0, 60) + "`";
  }
  for (const auto& a : declared) {
    const auto it = args.find(a.key);
    if (it == args.end()) {
      // Optional text may be left out or null, so handlers must test for both before reading it.
      if (a.type == ArgType::OptionalText) continue;
      return "invalid args `" + std::string(a.key) + "` for operation `" + op + "`: missing";
    }
    if (!fits(a.type, *it))
      return "invalid args `" + std::string(a.key) + "` for operation `" + op + "`: expected " +
             describe(a.type);
  }
  return {};
}

}  // namespace

void PageApi::request(std::string message, Sink reply) {
  asio::post(appLoop_, [this, message = std::move(message), reply = std::move(reply)]() mutable {
    // fail holds the id by reference: refusals before the id is read carry null, later ones the
    // caller's own.
    nlohmann::json id = nullptr;
    auto fail = [&](nlohmann::json error) {
      reply(nlohmann::json{{"id", id}, {"ok", false}, {"error", std::move(error)}}.dump());
    };
    // With exceptions off, bad JSON yields a discarded value, which is no object and meets the
    // same refusal.
    const auto req = nlohmann::json::parse(message, nullptr, false);
    if (!req.is_object()) return fail({{"message", "the request is not a JSON object"}});
    if (auto it = req.find("id"); it != req.end()) id = *it;
    const auto op = req.value("op", nlohmann::json()).is_string() ? req["op"].get<std::string>() : "";
    const auto found = ops_.find(op);
    if (found == ops_.end()) return fail({{"message", "unknown operation: " + op.substr(0, 80)}});
    auto args = req.contains("args") && !req["args"].is_null() ? req["args"] : nlohmann::json::object();
    if (auto why = checkArgs(op, found->second.args, args); !why.empty())
      return fail({{"message", why}});
    // reply is moved away here, so fail must not be called from this point on.
    asio::co_spawn(appLoop_, found->second.handler(std::move(args)),
                   [id, reply = std::move(reply)](std::exception_ptr e, nlohmann::json result) {
                     nlohmann::json answer{{"id", id}, {"ok", !e}};
                     if (e) answer["error"] = errorBody(e);
                     else answer["result"] = std::move(result);
                     // Invalid UTF-8 in a result is replaced; the default would throw and leave
                     // the page without an answer.
                     reply(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                   });
  });
}

void PageApi::emit(const std::string& topic, const nlohmann::json& payload) {
  const auto text = nlohmann::json{{"topic", topic}, {"payload", payload}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Sinks are copied and called after the lock is released, so one may subscribe or unsubscribe
  // from inside its call without deadlock. A sink removed meanwhile can still get this event.
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(subscribers_->mutex);
    for (auto& [_, s] : subscribers_->sinks) sinks.push_back(s);
  }
  for (auto& s : sinks) s(text);
}

std::shared_ptr<void> PageApi::subscribe(Sink sink) {
  std::lock_guard lock(subscribers_->mutex);
  const int key = subscribers_->next++;
  subscribers_->sinks.emplace(key, std::move(sink));
  std::weak_ptr<Subscribers> weak = subscribers_;
  // The pointer is null by design, yet its deleter still runs when the last copy goes, which ends
  // the subscription. Keep the handle, and don't test it for truth.
  return std::shared_ptr<void>(nullptr, [weak, key](void*) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->sinks.erase(key);
    }
  });
}

}  // namespace pv::api
