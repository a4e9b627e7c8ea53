#pragma once
// Direct access to the test session's Secret Service, to arrange and inspect entries.

#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace pv::test {

inline const SecretSchema* genericSchema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

inline void clearEntry(const std::string& service, const std::string& account) {
  secret_password_clear_sync(genericSchema(), nullptr, nullptr, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
}

inline void putEntry(const std::string& service, const std::string& account, const std::string& value) {
  secret_password_store_sync(genericSchema(), SECRET_COLLECTION_DEFAULT, "test", value.c_str(), nullptr,
                             nullptr, "service", service.c_str(), "account", account.c_str(), nullptr);
}

inline std::optional<std::string> getEntry(const std::string& service, const std::string& account) {
  gchar* v = secret_password_lookup_sync(genericSchema(), nullptr, nullptr, "service", service.c_str(),
                                         "account", account.c_str(), nullptr);
  if (!v) return std::nullopt;
  std::string out(v);
  secret_password_free(v);
  return out;
}

}  // namespace pv::test
