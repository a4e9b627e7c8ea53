#pragma once
// What the window and browser mode carry between the page and the app core: request texts
// `{id, op, args}` with one reply each, and event texts `{topic, payload}` pushed at any time.

#include <functional>
#include <memory>
#include <string>

namespace pv::boundary {

class PageEndpoint {
 public:
  using Sink = std::function<void(const std::string&)>;
  virtual ~PageEndpoint() = default;

  // `reply` may be called from any thread, exactly once.
  virtual void request(std::string message, Sink reply) = 0;

  // The handle unsubscribes when dropped.
  virtual std::shared_ptr<void> subscribe(Sink sink) = 0;
};

}  // namespace pv::boundary
