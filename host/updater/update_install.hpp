#pragma once
// Installing the pending update.

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace pv::host {

struct PendingUpdate;

// The `update_install` command body (the dispatcher has refused it while locked).
asio::awaitable<nlohmann::json> updateInstallCommand(PendingUpdate& pending);

}  // namespace pv::host
