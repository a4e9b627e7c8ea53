#pragma once
// Direct access to the test session's Secret Service, to arrange and inspect entries.

#include <libsecret/secret.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

// The default collection ("login" in the test session), or null.
inline SecretCollection* defaultCollection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!service) return nullptr;
  SecretCollection* c = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, nullptr);
  g_object_unref(service);
  return c;
}

// Locks the default collection, as the desktop does at log-out or after idle; true when locked.
inline bool lockDefaultCollection() {
  SecretCollection* c = defaultCollection();
  if (!c) return false;
  SecretService* service = secret_collection_get_service(c);
  GList objects{c, nullptr, nullptr};
  const bool ok = secret_service_lock_sync(service, &objects, nullptr, nullptr, nullptr) > 0;
  const bool locked = ok && secret_collection_get_locked(c);
  g_object_unref(c);
  return locked;
}

// The object paths of the default collection's items, which a locked collection still lists.
inline std::vector<std::string> defaultCollectionItems() {
  std::vector<std::string> paths;
  SecretCollection* c = defaultCollection();
  if (!c) return paths;
  secret_collection_load_items_sync(c, nullptr, nullptr);
  GList* items = secret_collection_get_items(c);
  for (GList* i = items; i; i = i->next)
    paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(i->data)));
  g_list_free_full(items, g_object_unref);
  g_object_unref(c);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace pv::test
