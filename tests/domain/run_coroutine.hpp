#pragma once
// Runs a coroutine to completion on a fresh io_context and hands back its value or rethrows
// its exception.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace pv::domain::test {

template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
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
T run(asio::awaitable<T> work) {
  asio::io_context io;
  return run(io, std::move(work));
}

}  // namespace pv::domain::test
