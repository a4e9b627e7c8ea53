#include "app/api/page_api.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <mutex>

#include "base/error.hpp"
#include "base/keyed_error.hpp"

namespace pv::api {

struct PageApi::Subscribers {
  std::mutex mutex;
  std::map<int, Sink> sinks;
  int next = 0;
};

std::shared_ptr<PageApi::Subscribers> PageApi::makeSubscribers() {
  return std::make_shared<Subscribers>();
}

void PageApi::add(std::string op, Handler handler) { ops_.emplace(std::move(op), std::move(handler)); }

namespace {

nlohmann::json errorBody(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const KeyedError& k) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [name, value] : k.params()) params[name] = value;
    return {{"key", k.key()}, {"params", params}};
  } catch (const std::exception& ex) {
    return {{"message", ex.what()}};
  } catch (...) {
    return {{"message", "unknown error"}};
  }
}

}  // namespace

void PageApi::request(std::string message, Sink reply) {
  asio::post(appLoop_, [this, message = std::move(message), reply = std::move(reply)]() mutable {
    nlohmann::json id = nullptr;
    auto fail = [&](nlohmann::json error) {
      reply(nlohmann::json{{"id", id}, {"ok", false}, {"error", std::move(error)}}.dump());
    };
    const auto req = nlohmann::json::parse(message, nullptr, false);
    if (!req.is_object()) return fail({{"message", "the request is not a JSON object"}});
    if (auto it = req.find("id"); it != req.end()) id = *it;
    const auto op = req.value("op", nlohmann::json()).is_string() ? req["op"].get<std::string>() : "";
    const auto handler = ops_.find(op);
    if (handler == ops_.end()) return fail({{"message", "unknown operation: " + op}});
    auto args = req.contains("args") ? req["args"] : nlohmann::json::object();
    asio::co_spawn(appLoop_, handler->second(std::move(args)),
                   [id, reply = std::move(reply)](std::exception_ptr e, nlohmann::json result) {
                     nlohmann::json answer{{"id", id}, {"ok", !e}};
                     if (e) answer["error"] = errorBody(e);
                     else answer["result"] = std::move(result);
                     reply(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                   });
  });
}

void PageApi::emit(const std::string& topic, const nlohmann::json& payload) {
  const auto text = nlohmann::json{{"topic", topic}, {"payload", payload}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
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
  return std::shared_ptr<void>(nullptr, [weak, key](void*) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->sinks.erase(key);
    }
  });
}

}  // namespace pv::api
