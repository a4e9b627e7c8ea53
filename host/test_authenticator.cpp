/*
 * Answers the owner check with an outcome fixed by PV_TEST_AUTH instead of a prompt; without that
 * setting the factory returns null.
 */
#include <cstdlib>
#include <fstream>

#include "base/error.hpp"
#include "host/owner_auth.hpp"

namespace pv::host {
namespace {

class TestAuthenticator final : public OwnerAuthenticator {
 public:
  explicit TestAuthenticator(std::string setting) : setting_(std::move(setting)) {}
  void verify(const std::string&) override {
    // A setting such as "@outcome.txt" is read again at each call, so the outcome can change
    // during a run. An unreadable or empty file leaves the word as it was and ends in
    // "Authentication".
    std::string word = setting_;
    if (!word.empty() && word[0] == '@') {
      std::ifstream in(word.substr(1));
      in >> word;
    }
    if (word == "success") return;
    if (word == "cancel") throw CommandError("UserCanceled");
    throw CommandError("Authentication");
  }

 private:
  std::string setting_;
};

}  // namespace

std::unique_ptr<OwnerAuthenticator> makeTestAuthenticatorFromEnvironment() {
  const char* setting = std::getenv("PV_TEST_AUTH");
  if (!setting || !*setting) return nullptr;
  return std::make_unique<TestAuthenticator>(setting);
}

}  // namespace pv::host
