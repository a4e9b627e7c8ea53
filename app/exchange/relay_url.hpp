#pragma once
// Which relay this installation talks to: a preference outside the encrypted document, so the
// relay is known before unlock. No stored value means the build's own relay; an empty one turns
// the relay off everywhere.

#include <string>
#include <string_view>

namespace pv::app {
class LocalStore;
}

namespace pv::exchange {

// The relay this build uses when the user has chosen none (the PV_RELAY_URL build setting);
// empty in a build configured without one.
std::string builtInRelayUrl();

// Trimmed and without trailing "/": how a URL is stored and how the connection test reads it.
std::string normaliseRelayUrl(std::string_view text);

// The stored URL trimmed, or `defaultUrl` when none is stored.
std::string readRelayUrl(const app::LocalStore& store, std::string_view defaultUrl);
void writeRelayUrl(app::LocalStore& store, std::string_view text);

}  // namespace pv::exchange
