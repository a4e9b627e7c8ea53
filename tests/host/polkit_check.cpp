// Asks the real system authenticator once and prints its answer: "ok", or "failed: " and the
// failure's name. tests/host/polkit_real runs it as an unprivileged user against a real polkitd.
//
//   pv_polkit_check [--wait-for FILE] [--cancel-after MS]
//
// --wait-for holds the check back until FILE exists, so that an agent can first be registered
// for this process; --cancel-after ends the dialog from another thread, as quitting the app does.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "host/owner_auth.hpp"

int main(int argc, char** argv) {
  std::string waitFor;
  long cancelAfterMs = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--wait-for"))
      waitFor = argv[i + 1];
    else if (!std::strcmp(argv[i], "--cancel-after"))
      cancelAfterMs = std::stol(argv[i + 1]);
  }
  using namespace std::chrono;
  if (!waitFor.empty()) {
    const auto deadline = steady_clock::now() + minutes(2);
    while (!std::filesystem::exists(waitFor)) {
      if (steady_clock::now() > deadline) {
        std::puts("failed: nobody said go");
        return 2;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  auto authenticator = pv::host::makeSystemAuthenticator();
  std::thread canceller;
  if (cancelAfterMs >= 0)
    canceller = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(cancelAfterMs));
      authenticator->cancel();
    });
  int rc = 0;
  try {
    authenticator->verify("unlock Pellam Vault");
    std::puts("ok");
  } catch (const pv::Error& e) {
    std::printf("failed: %s\n", e.what());
    rc = 1;
  }
  std::fflush(stdout);
  if (canceller.joinable()) canceller.join();
  return rc;
}
