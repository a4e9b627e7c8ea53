#pragma once
// Starts every task at once on the current executor and resumes when all have settled. Tasks
// report their own outcome; an exception escaping one is swallowed.

#include <asio/awaitable.hpp>
#include <functional>
#include <vector>

namespace pv::app {

using ParallelTask = std::function<asio::awaitable<void>()>;

asio::awaitable<void> runAllSettled(std::vector<ParallelTask> tasks);

}  // namespace pv::app
