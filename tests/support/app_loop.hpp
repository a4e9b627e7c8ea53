#pragma once
// Running the core's coroutines in a test: the app loop on a thread of its own, or a coroutine
// run to completion on a fresh io_context.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace pv::test {

// One io_context thread: the app loop. Owners stop the thread first and destroy the loop last,
// after every object that holds a timer or posts to it.
class AppLoop {
 public:
  AppLoop() : thread_([this] { context_.run(); }) {}
  ~AppLoop() { stopThread(); }

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  void stopThread() {
    if (!thread_.joinable()) return;
    work_.reset();
    context_.stop();
    thread_.join();
  }

  // Runs a coroutine (or a function returning one) on the loop and waits for its result, or
  // rethrows its failure.
  template <class F>
  auto run(F f) {
    return asio::co_spawn(context_, std::move(f), asio::use_future).get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;
};

// Runs `f` (a function returning a coroutine) on a loop that runs elsewhere and waits for its
// result.
template <class F>
auto onLoop(asio::io_context& loop, F f) {
  return asio::co_spawn(loop, std::move(f), asio::use_future).get();
}

// Runs plain code on a loop that runs elsewhere and waits until it has run.
template <class F>
void sync(asio::io_context& loop, F f) {
  onLoop(loop, [&]() -> asio::awaitable<void> {
    f();
    co_return;
  });
}

// Runs a coroutine to completion on `io` on this thread.
template <class T>
T runOnce(asio::io_context& io, asio::awaitable<T> work) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { failure = e; });
    io.run();
    io.restart();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result = std::move(value);
    });
    io.run();
    io.restart();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

template <class T>
T runOnce(asio::awaitable<T> work) {
  asio::io_context io;
  return runOnce(io, std::move(work));
}

}  // namespace pv::test
