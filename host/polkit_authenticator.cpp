#include <polkit/polkit.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "base/error.hpp"
#include "host/owner_auth.hpp"
#include "host/log/trace_log.hpp"

namespace pv::host {
namespace {

// Installed with the app; its default is auth_self, and it carries the dialog's message.
constexpr char kAction[] = "local.pellam.vault.unlock";

[[noreturn]] void failWith(const char* name) { throw CommandError(name); }

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

const char* failureName(const GError* error) {
  if (!error) return "Unknown";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "AppCanceled";
  if (error->domain == POLKIT_ERROR) {
    switch (error->code) {
      // NotAuthorized is polkitd refusing the call itself (an untrusted caller, a foreign
      // subject): nobody was asked for a password, so it is no failed authentication.
      case POLKIT_ERROR_CANCELLED: return "AppCanceled";
      case POLKIT_ERROR_NOT_SUPPORTED: return "Unavailable";
      case POLKIT_ERROR_NOT_AUTHORIZED:
        return "Unavailable";
      default: break;
    }
    // polkitd has no code of its own for an action it does not know.
    if (std::strstr(error->message, "not registered")) return "NotConfigured";
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return "Unavailable";
  return "Unknown";
}

[[noreturn]] void failWith(const char* what, ErrorPtr error) {
  const char* name = failureName(error.get());
  trace(std::string("auth: ") + what + ": " + (error ? error->message : "?"));
  failWith(name);
}

class PolkitAuthenticator final : public OwnerAuthenticator {
 public:
  // `reason` cannot reach the dialog: polkitd takes a caller's own message (the
  // "polkit.message" detail) only from root or the action's owner and refuses the whole check
  // for anyone else. The message comes from the installed action instead.
  void verify(const std::string&) override {
    GPtr<GCancellable> cancellable(g_cancellable_new());
    {
      std::lock_guard lock(mutex_);
      if (closing_) failWith("AppCanceled");
      inFlight_.insert(cancellable.get());
    }
    struct Forget {
      PolkitAuthenticator* self;
      GCancellable* c;
      ~Forget() {
        std::lock_guard lock(self->mutex_);
        self->inFlight_.erase(c);
      }
    } forget{this, cancellable.get()};

    GError* raw = nullptr;
    GPtr<PolkitAuthority> authority(polkit_authority_get_sync(cancellable.get(), &raw));
    if (!authority) failWith("no polkit authority", ErrorPtr(raw));
    GPtr<PolkitSubject> subject(polkit_unix_process_new_for_owner(::getpid(), 0, ::getuid()));
    GPtr<PolkitAuthorizationResult> result(polkit_authority_check_authorization_sync(
        authority.get(), subject.get(), kAction, nullptr,
        POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION, cancellable.get(), &raw));
    if (!result) failWith("polkit check failed", ErrorPtr(raw));
    if (polkit_authorization_result_get_is_authorized(result.get())) return;
    if (polkit_authorization_result_get_dismissed(result.get())) failWith("UserCanceled");
    // A challenge that nobody could answer: no authentication agent for this process.
    if (polkit_authorization_result_get_is_challenge(result.get())) failWith("NotInteractive");
    failWith("Authentication");
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // polkit tells polkitd, which takes the dialog down.
    for (GCancellable* c : inFlight_) g_cancellable_cancel(c);
  }

 private:
  std::mutex mutex_;
  bool closing_ = false;
  std::set<GCancellable*> inFlight_;
};

}  // namespace

std::unique_ptr<OwnerAuthenticator> makeSystemAuthenticator() { return std::make_unique<PolkitAuthenticator>(); }

}  // namespace pv::host
