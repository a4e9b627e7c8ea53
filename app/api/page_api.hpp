#pragma once
// The page's only way into the app core: named operations with JSON arguments and results,
// and events pushed from the app loop. The window and browser mode both carry it.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "boundary/page_endpoint.hpp"

namespace pv::api {

// What an operation's argument must be, like the host's command table.
enum class ArgType { Text, OptionalText, Number, Boolean, Object, List };

struct Arg {
  std::string_view key;
  ArgType type;
};

class PageApi final : public boundary::PageEndpoint {
 public:
  using Handler = std::function<asio::awaitable<nlohmann::json>(nlohmann::json args)>;

  explicit PageApi(asio::any_io_executor appLoop) : appLoop_(std::move(appLoop)) {}

  // Registration happens before the page can call; handlers run on the app loop. Arguments
  // that are unknown, missing or of another type are refused before the handler runs.
  void add(std::string op, std::vector<Arg> args, Handler handler);

  // Called on the app loop: every subscriber gets `{topic, payload}`.
  void emit(const std::string& topic, const nlohmann::json& payload);

  void request(std::string message, Sink reply) override;
  std::shared_ptr<void> subscribe(Sink sink) override;

 private:
  struct Subscribers;
  asio::any_io_executor appLoop_;
  struct Operation {
    std::vector<Arg> args;
    Handler handler;
  };
  std::map<std::string, Operation, std::less<>> ops_;
  std::shared_ptr<Subscribers> subscribers_ = makeSubscribers();
  static std::shared_ptr<Subscribers> makeSubscribers();
};

}  // namespace pv::api
