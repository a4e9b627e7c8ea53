#include "app/chain/parallel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>
#include <memory>
#include <system_error>

namespace pv::app {

asio::awaitable<void> runAllSettled(std::vector<ParallelTask> tasks) {
  if (tasks.empty()) co_return;
  auto ex = co_await asio::this_coro::executor;
  // Everything runs on one single-threaded loop, so the counter needs no lock; the timer is
  // only a place to wait, cancelled by the last task to finish.
  struct State {
    explicit State(asio::any_io_executor ex) : done(ex, asio::steady_timer::time_point::max()) {}
    std::size_t pending = 0;
    asio::steady_timer done;
  };
  auto state = std::make_shared<State>(ex);
  state->pending = tasks.size();
  for (auto& task : tasks) {
    asio::co_spawn(ex, std::move(task), [state](std::exception_ptr) {
      if (--state->pending == 0) state->done.cancel();
    });
  }
  while (state->pending > 0) {
    std::error_code ec;
    co_await state->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Only the last task cancels the timer; any other abort is our own caller giving up.
    if (state->pending > 0 && ec == asio::error::operation_aborted) throw std::system_error(ec);
  }
}

}  // namespace pv::app
