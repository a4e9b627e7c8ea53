#pragma once
// Blocking work (a device, a network exchange) on a thread of its own, waited for at most a
// limit. A thread that outlives its limit is abandoned: its late result is dropped on that
// thread, which is how an abandoned transport gets closed.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace pv {

using Duration = std::chrono::steady_clock::duration;
inline constexpr Duration kNoLimit = Duration::max();

namespace detail {

template <class T>
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  bool abandoned = false;
  std::function<void()> wake;  // set while an awaiting coroutine can still be resumed
};

template <class T, class Work>
void startThread(std::shared_ptr<Rendezvous<T>> r, Work work) {
  std::thread([r = std::move(r), work = std::move(work)]() mutable {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock lock(r->mutex);
    if (r->abandoned) {
      lock.unlock();
      return;  // `value` dies here, on this thread
    }
    r->value = std::move(value);
    r->error = error;
    r->done = true;
    r->cv.notify_all();
    if (r->wake) r->wake();
  }).detach();
}

template <class T, class Work>
asio::awaitable<std::optional<T>> waitOnStrand(Work work, Duration limit) {
  auto strand = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(strand);
  if (limit == kNoLimit)
    timer->expires_at(std::chrono::steady_clock::time_point::max());
  else
    timer->expires_after(limit);

  auto r = std::make_shared<Rendezvous<T>>();
  r->wake = [strand, weak = std::weak_ptr<asio::steady_timer>(timer)] {
    asio::post(strand, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  struct GiveUp {
    std::shared_ptr<Rendezvous<T>> r;
    ~GiveUp() {
      std::lock_guard lock(r->mutex);
      r->abandoned = true;
      r->wake = nullptr;
    }
  } giveUp{r};
  startThread<T>(r, std::move(work));

  bool done;
  {
    std::lock_guard lock(r->mutex);
    done = r->done;
  }
  // Both the wake-up and this wait run on the strand, so a wake-up posted before the wait
  // starts still finds it.
  if (!done) {
    asio::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  std::lock_guard lock(r->mutex);
  if (!r->done) co_return std::nullopt;
  if (r->error) std::rethrow_exception(r->error);
  co_return std::move(r->value);
}

}  // namespace detail

// Runs `work` on a new thread and blocks the caller for at most `limit`; nullopt when the limit
// passed first. Exceptions of `work` reach the caller.
template <class Work, class T = std::invoke_result_t<Work&>>
std::optional<T> callWithin(Work work, Duration limit) {
  auto r = std::make_shared<detail::Rendezvous<T>>();
  detail::startThread<T>(r, std::move(work));
  std::unique_lock lock(r->mutex);
  const auto ready = [&] { return r->done; };
  if (limit == kNoLimit)
    r->cv.wait(lock, ready);
  else if (!r->cv.wait_for(lock, limit, ready)) {
    r->abandoned = true;
    return std::nullopt;
  }
  if (r->error) std::rethrow_exception(r->error);
  return std::move(r->value);
}

// The same for a coroutine: the awaiting runtime thread is free while `work` blocks.
template <class Work, class T = std::invoke_result_t<Work&>>
asio::awaitable<std::optional<T>> awaitWithin(Work work, Duration limit) {
  auto executor = co_await asio::this_coro::executor;
  // Named, not temporaries: GCC 12 may destroy a temporary in a co_await expression twice.
  auto strand = asio::make_strand(executor);
  auto wait = detail::waitOnStrand<T>(std::move(work), limit);
  co_return co_await asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
}

// Blocking work without a limit, off the runtime's threads.
template <class Work, class T = std::invoke_result_t<Work&>>
asio::awaitable<T> onOwnThread(Work work) {
  co_return *co_await awaitWithin(std::move(work), kNoLimit);
}

}  // namespace pv
