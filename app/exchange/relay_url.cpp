/*
 * Keeps the user's relay choice in the local store. Writing normalises the text, while reading
 * only trims it.
 */
#include "app/exchange/relay_url.hpp"

#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "base/text.hpp"

#ifndef PV_RELAY_URL
#define PV_RELAY_URL ""
#endif

namespace pv::exchange {

std::string builtInRelayUrl() {
  return PV_RELAY_URL;
}

std::string normaliseRelayUrl(std::string_view text) {
  // Spaces go first, since a trailing one would hide the slashes from the loop: "a// " becomes
  // "a".
  text = trimUnicodeSpace(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::string readRelayUrl(const app::LocalStore& store, std::string_view defaultUrl) {
  const auto stored = store.get(app::keys::kRelayUrl);
  if (!stored) return std::string(defaultUrl);
  return std::string(trimUnicodeSpace(*stored));
}

void writeRelayUrl(app::LocalStore& store, std::string_view text) {
  store.set(app::keys::kRelayUrl, normaliseRelayUrl(text));
}

}  // namespace pv::exchange
