// The build settings alone, so that changing one rebuilds one file.
#include "host/updater/update_check.hpp"

#ifndef PV_UPDATE_ENDPOINT
#define PV_UPDATE_ENDPOINT ""
#endif
#ifndef PV_UPDATE_PUBKEY
#define PV_UPDATE_PUBKEY ""
#endif

namespace pv::host {

UpdaterConfig builtInUpdaterConfig() {
  UpdaterConfig config;
  if (*PV_UPDATE_ENDPOINT) config.endpoints.emplace_back(PV_UPDATE_ENDPOINT);
  config.publicKey = PV_UPDATE_PUBKEY;
  return config;
}

}  // namespace pv::host
