/*
 * Appends single lines to a log file in the user's state folder. Each call works out the path
 * anew, creates the missing folders, opens the file, writes and closes it, so no descriptor or
 * lock is shared between threads.
 */
#include "host/log/trace_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

namespace pv::host {
namespace {

const char* envOrNull(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  return (v && *v) ? v : nullptr;
}

// Creates every missing folder of `dir` with mode 0700; existing folders keep their modes.
void createPrivateFolders(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // A folder that already exists is no obstacle. Any other error ends the walk, and the open in
    // trace then deals with what is missing.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

std::filesystem::path traceLogPath() {
  std::filesystem::path stateHome;
  if (const char* xdg = envOrNull("XDG_STATE_HOME")) {
    stateHome = xdg;
  } else {
    std::filesystem::path home;
    if (const char* h = envOrNull("HOME")) {
      home = h;
    } else {
      std::error_code ec;
      home = std::filesystem::temp_directory_path(ec);
      if (ec) home = "/tmp";
    }
    stateHome = home / ".local" / "state";
  }
  return stateHome / "local.pellam.vault" / "ledger.log";
}

void trace(std::string_view message) {
  const auto path = traceLogPath();
  createPrivateFolders(path.parent_path());
  // O_NOFOLLOW: a symbolic link planted at the log's path makes the open fail, never redirects it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative count; it is logged as 0.
  const long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // The line is put together first so that it goes out in one append, rather than in pieces that
  // other writers could come between.
  std::string line;
  line.reserve(message.size() + 40);
  line += '[';
  line += std::to_string(secs);
  line += " pid:";
  line += std::to_string(::getpid());
  line += "] ";
  line += message;
  line += '\n';
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace pv::host
