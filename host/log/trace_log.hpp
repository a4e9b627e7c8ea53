#pragma once
// The per-user diagnostic log. Writing never fails a caller: every error is swallowed.

#include <filesystem>
#include <string_view>

namespace pv::host {

// $XDG_STATE_HOME/local.pellam.vault/ledger.log, else $HOME/.local/state/…, else the temp folder.
std::filesystem::path traceLogPath();

// Appends "[<unix seconds> pid:<pid>] <message>\n" with one write; opens and closes per call.
void trace(std::string_view message);

}  // namespace pv::host
