#pragma once
// A result several coroutines on the app loop can wait for: the in-flight device open that a
// second caller joins, the connect that races a timer. The first value or failure wins.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace pv::device {

template <class T>
class SharedResult {
 public:
  explicit SharedResult(asio::any_io_executor executor)
      : signal_(executor, asio::steady_timer::time_point::max()) {}

  void set(T value) {
    if (settled_) return;
    value_ = std::move(value);
    settle();
  }
  void fail(std::exception_ptr error) {
    if (settled_) return;
    error_ = error;
    settle();
  }
  bool settled() const { return settled_; }

  // Keep the object alive (a shared_ptr in the caller's frame) while waiting.
  asio::awaitable<T> wait() {
    while (!settled_) {
      asio::error_code ec;
      co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (error_) std::rethrow_exception(error_);
    co_return *value_;
  }

 private:
  void settle() {
    settled_ = true;
    signal_.cancel();
  }

  asio::steady_timer signal_;
  bool settled_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
};

// Starts `op` on the loop and hands back its shared result.
template <class T>
std::shared_ptr<SharedResult<T>> startShared(asio::any_io_executor executor,
                                             asio::awaitable<T> op) {
  auto result = std::make_shared<SharedResult<T>>(executor);
  asio::co_spawn(executor, std::move(op), [result](std::exception_ptr e, T value) {
    if (e)
      result->fail(e);
    else
      result->set(std::move(value));
  });
  return result;
}

// The operation's result, or a failure with `timeoutMessage` once `limit` has passed first. The
// operation is not stopped by the timeout: a device conversation cannot be taken back halfway,
// so it runs to its end and its late result is dropped.
template <class T>
asio::awaitable<T> raceTimeout(asio::awaitable<T> op, std::chrono::steady_clock::duration limit,
                               std::string timeoutMessage) {
  auto executor = co_await asio::this_coro::executor;
  auto result = std::make_shared<SharedResult<T>>(executor);
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  asio::co_spawn(executor, std::move(op), [result, timer](std::exception_ptr e, T value) {
    if (e)
      result->fail(e);
    else
      result->set(std::move(value));
    timer->cancel();
  });
  timer->async_wait([result, message = std::move(timeoutMessage)](const asio::error_code& ec) {
    if (!ec) result->fail(std::make_exception_ptr(Error(message)));
  });
  co_return co_await result->wait();
}

}  // namespace pv::device
