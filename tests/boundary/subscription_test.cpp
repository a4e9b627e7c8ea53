/*
 * Checks the lifetime rules between Listeners and the Subscription handles it gives out: a
 * listener is called until its handle is reset, even if that happens in the middle of a round, and
 * a handle may be reset after its list is gone.
 */
#include "boundary/subscription.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pv::boundary {
namespace {

TEST(Listeners, EverySubscriberHearsUntilItDropsItsHandle) {
  Listeners<int> listeners;
  std::vector<std::string> heard;
  auto first = listeners.subscribe([&](int v) { heard.push_back("first " + std::to_string(v)); });
  auto second = listeners.subscribe([&](int v) { heard.push_back("second " + std::to_string(v)); });
  listeners.notify(1);
  first.reset();
  listeners.notify(2);
  second.reset();
  listeners.notify(3);
  EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "second 2"}));
  EXPECT_TRUE(listeners.empty());
}

TEST(Listeners, AListenerMayDropItselfOrAnotherWhileBeingNotified) {
  Listeners<> listeners;
  int calls = 0;
  // Declared before subscribing because the first callback captures both by reference and resets
  // them while it runs.
  Subscription self, other;
  self = listeners.subscribe([&] {
    ++calls;
    self.reset();
    other.reset();  // not called in this round any more
  });
  other = listeners.subscribe([&] { ADD_FAILURE() << "dropped before its turn"; });
  listeners.notify();
  listeners.notify();
  EXPECT_EQ(calls, 1);
}

TEST(Listeners, AHandleMayOutliveTheList) {
  Subscription handle;
  {
    Listeners<> listeners;
    handle = listeners.subscribe([] {});
  }
  handle.reset();  // must not touch the destroyed list
}

}  // namespace
}  // namespace pv::boundary
