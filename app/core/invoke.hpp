#pragma once
// The app core's single entry to the host: a command name and its arguments in, the command's
// JSON result out, or a CommandError with the command's one text.

#include <nlohmann/json.hpp>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace pv::boundary {
class CommandCaller;
}

namespace pv::app {

class Invoker {
 public:
  Invoker(boundary::CommandCaller& host, asio::any_io_executor appLoop)
      : host_(host), appLoop_(std::move(appLoop)) {}

  const asio::any_io_executor& executor() const { return appLoop_; }

  // Resumes on the app loop whichever thread the host answered on.
  asio::awaitable<nlohmann::json> invoke(std::string command,
                                         nlohmann::json args = nlohmann::json::object());

  // g++ 12 mis-compiles a string literal converted into a coroutine's std::string parameter.
  asio::awaitable<nlohmann::json> invoke(const char* command,
                                         nlohmann::json args = nlohmann::json::object()) {
    return invoke(std::string(command), std::move(args));
  }

 private:
  boundary::CommandCaller& host_;
  asio::any_io_executor appLoop_;
};

}  // namespace pv::app
