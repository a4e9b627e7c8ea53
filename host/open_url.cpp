#include "host/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/error.hpp"

extern char** environ;

namespace pv::host {

void openUrl(const std::string& url) {
  if (url.compare(0, 8, "https://") != 0) throw CommandError("refusing to open a non-https url");
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0)
    throw CommandError(std::strerror(rc));
  // Reap the opener so that no zombie remains; its exit status does not matter.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace pv::host
