/*
 * Turns the host's callback into a coroutine: invoke passes the command on, suspends, and resumes
 * on the app loop with the value or a CommandError.
 */
#include "app/core/invoke.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "boundary/commands.hpp"

namespace pv::app {

asio::awaitable<nlohmann::json> Invoker::invoke(std::string command, nlohmann::json args) {
  auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                               void(boundary::CommandOutcome)>(
      [this, &command, &args](auto handler) {
        // The awaitable's handler can be moved but not copied, so a shared pointer holds it and
        // keeps the callback copyable.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        host_.call(command, args, [loop = appLoop_, shared](boundary::CommandOutcome o) {
          asio::post(loop, [shared, o = std::move(o)]() mutable { (*shared)(std::move(o)); });
        });
      },
      asio::use_awaitable);
  if (!outcome.ok) throw CommandError(outcome.error);
  co_return std::move(outcome.value);
}

}  // namespace pv::app
