#include "host/updater/update_install.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/error.hpp"
#include "host/host_state.hpp"

namespace pv::host {

asio::awaitable<nlohmann::json> updateInstallCommand(PendingUpdate& pending) {
  std::optional<Update> update;
  {
    std::lock_guard lock(pending.mutex);
    update = std::exchange(pending.update, std::nullopt);
  }
  if (!update) throw CommandError("no update to install; check again");
  // Downloading, verifying and swapping in a release are not built yet. Say so rather than let
  // the page believe an update happened; as after any failed install, a new check is needed.
  throw CommandError("installing updates is not available in this build");
  co_return nullptr;
}

}  // namespace pv::host
