#pragma once
// Listener lists whose subscriptions are handles: dropping the handle unsubscribes, so a second
// listener never replaces the first and a listener never outlives its owner's interest.

#include <functional>
#include <map>
#include <memory>

namespace pv::boundary {

using Subscription = std::shared_ptr<void>;

// Not thread-safe: lists and notifications stay on one thread (the app loop).
template <class... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;

  [[nodiscard]] Subscription subscribe(Listener listener) {
    const int id = state_->next++;
    state_->byId.emplace(id, std::move(listener));
    return Subscription(nullptr, [weak = std::weak_ptr<State>(state_), id](void*) {
      if (auto s = weak.lock()) s->byId.erase(id);
    });
  }

  // A listener may unsubscribe itself or others while being notified.
  void notify(const Args&... args) const {
    const auto snapshot = state_->byId;
    for (const auto& [id, listener] : snapshot)
      if (state_->byId.count(id)) listener(args...);
  }

  bool empty() const { return state_->byId.empty(); }

 private:
  struct State {
    std::map<int, Listener> byId;
    int next = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pv::boundary
