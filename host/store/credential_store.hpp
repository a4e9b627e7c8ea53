#pragma once
// Generic password items keyed by service and account. A missing item is an empty answer;
// every other failure (no store, locked store, refused access) throws the store's own text.

#include <memory>
#include <optional>
#include <string>

namespace pv::host {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
  virtual void write(const std::string& service, const std::string& account, const std::string& secret) = 0;
};

// The desktop's Secret Service (gnome-keyring, KWallet…) through libsecret.
std::unique_ptr<CredentialStore> makeSecretServiceStore();

}  // namespace pv::host
