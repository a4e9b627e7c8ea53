#include <libsecret/secret.h>

#include "base/error.hpp"
#include "host/store/credential_store.hpp"

namespace pv::host {
namespace {

// Items are matched by attributes only, so an entry written by another tool under the same
// service and account is found too.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

[[noreturn]] void fail(GError* error) {
  std::string text = error && error->message ? error->message : "credential store failure";
  if (error) g_error_free(error);
  throw CommandError(text);
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error) fail(error);
    if (secret) {
      std::string out(secret);
      secret_password_free(secret);
      return out;
    }
    // A locked keyring hides its items; that is not "no key", and must never lead to a new one.
    failIfDefaultCollectionLocked();
    return std::nullopt;
  }

  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = service + " (" + account + ")";
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                    nullptr, &error, "service", service.c_str(), "account",
                                    account.c_str(), nullptr))
      fail(error);
  }

 private:
  static void failIfDefaultCollectionLocked() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) fail(error);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (error) fail(error);
    if (!collection) return;  // no default collection yet: nothing can be stored in it either
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) throw CommandError("the credential store is locked");
  }
};

}  // namespace

std::unique_ptr<CredentialStore> makeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace pv::host
