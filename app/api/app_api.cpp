#include <optional>

#include "app/api/operations.hpp"
#include "app/api/page_api.hpp"
#include "app/core/invoke.hpp"
#include "app/core/trace.hpp"

namespace pv::api {

using nlohmann::json;

void registerAppOperations(PageApi& api, app::Invoker& invoker, app::Tracer& tracer, bool sandbox) {
  // Asked of the host once per run; a failure yields empty text.
  auto version = std::make_shared<std::optional<std::string>>();

  api.add("app.version", {}, [&invoker, version](json) -> asio::awaitable<json> {
    if (!*version) {
      try {
        *version = (co_await invoker.invoke("app_version")).get<std::string>();
      } catch (const std::exception&) {
        co_return "";
      }
    }
    co_return **version;
  });
  // Which profile this run is: the page marks a sandbox on every screen.
  api.add("app.profile", {}, [sandbox](json) -> asio::awaitable<json> {
    json profile;
    profile["sandbox"] = sandbox;
    co_return profile;
  });
  api.add("app.trace", {{"msg", ArgType::Text}}, [&tracer](json a) -> asio::awaitable<json> {
    tracer(a["msg"].get<std::string>());
    co_return nullptr;
  });
  api.add("app.openUrl", {{"url", ArgType::Text}}, [&invoker](json a) -> asio::awaitable<json> {
    json args;  // g++ 12: no braced lists inside coroutines
    args["url"] = a["url"];
    co_await invoker.invoke("open_url", std::move(args));
    co_return nullptr;
  });
  api.add("app.ready", {}, [&tracer](json) -> asio::awaitable<json> {
    tracer("page ready");
    co_return nullptr;
  });
}

}  // namespace pv::api
