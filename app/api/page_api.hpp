#pragma once
// The page's only way into the app core: named operations with JSON arguments and results,
// and events pushed from the app loop. The window and browser mode both carry it.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "host/window/page_endpoint.hpp"

namespace pv::api {

class PageApi final : public host::PageEndpoint {
 public:
  using Handler = std::function<asio::awaitable<nlohmann::json>(nlohmann::json args)>;

  explicit PageApi(asio::any_io_executor appLoop) : appLoop_(std::move(appLoop)) {}

  // Registration happens before the page can call; handlers run on the app loop.
  void add(std::string op, Handler handler);

  // Called on the app loop: every subscriber gets `{topic, payload}`.
  void emit(const std::string& topic, const nlohmann::json& payload);

  void request(std::string message, Sink reply) override;
  std::shared_ptr<void> subscribe(Sink sink) override;

 private:
  struct Subscribers;
  asio::any_io_executor appLoop_;
  std::map<std::string, Handler, std::less<>> ops_;
  std::shared_ptr<Subscribers> subscribers_ = makeSubscribers();
  static std::shared_ptr<Subscribers> makeSubscribers();
};

}  // namespace pv::api
