#pragma once
// Owner authentication: proves the person at the keyboard is the account's owner before the
// app unlocks. Blocks until the user answers; call it off the event loops.

#include <memory>
#include <string>

namespace pv::host {

class OwnerAuthenticator {
 public:
  virtual ~OwnerAuthenticator() = default;
  // Returns on success; throws CommandError with the failure's name ("UserCanceled",
  // "Authentication", "Unavailable", …) otherwise.
  virtual void verify(const std::string& reason) = 0;
  // The app is closing: ends every dialog still open, whose verify then fails with
  // "AppCanceled", and refuses later ones at once. Nobody is left to see an answer, and quitting
  // must not wait for one. Authenticators that answer at once have nothing to end.
  virtual void cancel() {}
};

// The system's own dialog through polkit (authenticate as self).
std::unique_ptr<OwnerAuthenticator> makeSystemAuthenticator();

#ifdef PV_DEV_TOOLS
// Dev builds only: answers by the word in PV_TEST_AUTH ("success", "cancel", "fail"), or by the
// word in a file when the variable is "@<path>", read anew at every attempt. Null when unset.
std::unique_ptr<OwnerAuthenticator> makeTestAuthenticatorFromEnvironment();
#endif

}  // namespace pv::host
