#include <polkit/polkit.h>
#include <unistd.h>

#include <cstring>

#include "base/error.hpp"
#include "host/owner_auth.hpp"
#include "host/log/trace_log.hpp"

namespace pv::host {
namespace {

// Installed with the app; its default for the active session is auth_self.
constexpr char kAction[] = "local.pellam.vault.unlock";

[[noreturn]] void failWith(const char* name) { throw CommandError(name); }

const char* failureName(const GError* error) {
  if (error->domain == POLKIT_ERROR) {
    switch (error->code) {
      case POLKIT_ERROR_CANCELLED: return "AppCanceled";
      case POLKIT_ERROR_NOT_SUPPORTED: return "Unavailable";
      case POLKIT_ERROR_NOT_AUTHORIZED: return "Authentication";
      default: break;
    }
    if (std::strstr(error->message, "not registered")) return "NotConfigured";
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return "Unavailable";
  return "Unknown";
}

class PolkitAuthenticator final : public OwnerAuthenticator {
 public:
  void verify(const std::string& reason) override {
    GError* error = nullptr;
    PolkitAuthority* authority = polkit_authority_get_sync(nullptr, &error);
    if (!authority) {
      trace(std::string("auth: no polkit authority: ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
      failWith("Unavailable");
    }
    PolkitSubject* subject = polkit_unix_process_new_for_owner(::getpid(), 0, ::getuid());
    PolkitDetails* details = polkit_details_new();
    polkit_details_insert(details, "polkit.message", reason.c_str());
    PolkitAuthorizationResult* result = polkit_authority_check_authorization_sync(
        authority, subject, kAction, details, POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
        nullptr, &error);
    g_object_unref(details);
    g_object_unref(subject);
    g_object_unref(authority);
    if (!result) {
      const char* name = failureName(error);
      trace(std::string("auth: polkit check failed: ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
      failWith(name);
    }
    const bool authorized = polkit_authorization_result_get_is_authorized(result);
    const bool dismissed = polkit_authorization_result_get_dismissed(result);
    const bool challenge = polkit_authorization_result_get_is_challenge(result);
    g_object_unref(result);
    if (authorized) return;
    if (dismissed) failWith("UserCanceled");
    // A challenge that nobody could answer: no authentication agent in this session.
    if (challenge) failWith("NotInteractive");
    failWith("Authentication");
  }
};

}  // namespace

std::unique_ptr<OwnerAuthenticator> makeSystemAuthenticator() { return std::make_unique<PolkitAuthenticator>(); }

}  // namespace pv::host
