#pragma once
// Asking the maker's update endpoint whether a newer release is offered to this build.

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/updater/update.hpp"

namespace pv::host {

struct PendingUpdate;

struct UpdaterConfig {
  // https URLs of the manifest, asked in order. None: this build checks nowhere and is never
  // offered an update.
  std::vector<std::string> endpoints;
  std::string publicKey;  // base64 of the minisign public-key file that signs the archives
};

// The build settings PV_UPDATE_ENDPOINT and PV_UPDATE_PUBKEY.
UpdaterConfig builtInUpdaterConfig();

// Linux targets are "linux-" and the processor ("linux-x86_64"): the manifest's `platforms` keys.
std::string updateTarget();

// The release offered to this build when it is newer than `currentVersion`. Blocks on the
// network; throws pv::Error with the configuration's, the transfer's or the manifest's text.
std::optional<Update> checkForUpdate(const UpdaterConfig& config,
                                     const std::string& currentVersion);

// The `update_check` command body: checks, keeps what it found (or nothing) as the pending
// update, and answers its UpdateInfo or null.
asio::awaitable<nlohmann::json> updateCheckCommand(PendingUpdate& pending, UpdaterConfig config);

}  // namespace pv::host
