#pragma once
// Stands in for the system's unlock dialog: answers each attempt with the next word of a script
// ("success", or the failure's name), or holds the dialog open until it is cancelled or let go.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "host/owner_auth.hpp"

namespace pv::test {

// Shared by the test and the authenticator, which a dialog's thread may keep alive after the
// host has gone.
struct DialogScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> answers;  // empty: hold the dialog open
  bool ignoreCancel = false;        // a dialog stuck where cancelling cannot reach it
  int opened = 0;
  bool cancelled = false;
  bool released = false;
  std::string lastReason;

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // True when `count` dialogs were opened within five seconds.
  bool waitOpened(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return opened >= count; });
  }
};

class ScriptedAuthenticator final : public host::OwnerAuthenticator {
 public:
  explicit ScriptedAuthenticator(std::shared_ptr<DialogScript> script)
      : script_(std::move(script)) {}

  void verify(const std::string& reason) override {
    std::unique_lock lock(script_->mutex);
    if (script_->cancelled) throw CommandError("AppCanceled");
    ++script_->opened;
    script_->lastReason = reason;
    script_->changed.notify_all();
    if (!script_->answers.empty()) {
      const std::string answer = script_->answers.front();
      script_->answers.pop_front();
      if (answer == "success") return;
      throw CommandError(answer);
    }
    script_->changed.wait(
        lock, [&] { return script_->released || (script_->cancelled && !script_->ignoreCancel); });
    if (!script_->released) throw CommandError("AppCanceled");
    throw CommandError("UserCanceled");
  }

  void cancel() override {
    std::lock_guard lock(script_->mutex);
    script_->cancelled = true;
    script_->changed.notify_all();
  }

 private:
  std::shared_ptr<DialogScript> script_;
};

}  // namespace pv::test
