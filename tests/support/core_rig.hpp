#pragma once
// The core's side of a test: the app loop, a fake host, and the core's entry to it.

#include "app/core/invoke.hpp"
#include "app/core/trace.hpp"
#include "tests/support/app_loop.hpp"
#include "tests/support/fake_host.hpp"

namespace pv::test {

struct CoreRig {
  // Nothing runs on the loop while the members go; the loop itself goes last, after the host
  // whose late answers still address it.
  ~CoreRig() { loop.stopThread(); }

  template <class F>
  auto run(F f) {
    return loop.run(std::move(f));
  }

  AppLoop loop;
  FakeHost host;
  app::Invoker invoker{host, loop.executor()};
  app::Tracer tracer{invoker};
};

}  // namespace pv::test
