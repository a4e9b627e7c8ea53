// Pellam Vault: the composition root. The host's state and commands come first, then the app
// core, which reaches the host only through the command boundary, then the window (or, in
// developer builds, browser mode) that carries the page. The one place that names concrete
// pieces, in developer builds the Ledger simulator too.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "host/host.hpp"
#include "host/window/window.hpp"
#ifdef PV_DEV_TOOLS
#include "host/window/serve.hpp"
#include "tools/ledger-sim/sim_environment.hpp"
#endif

namespace {

struct Options {
  pv::host::WindowOptions window;
  bool serve = false;
  bool sandbox = false;
  int port = 0;
};

bool parse(int argc, char** argv, [[maybe_unused]] Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
#ifdef PV_DEV_TOOLS
    if (a == "--serve") { o.serve = true; continue; }
    if (a == "--port" && hasValue) { o.port = std::atoi(argv[++i]); continue; }
    if (a == "--dev-server" && hasValue) { o.window.devServerUrl = argv[++i]; continue; }
    if (a == "--smoke-screenshot" && hasValue) { o.window.smokeScreenshot = argv[++i]; continue; }
    if (a == "--sandbox") { o.sandbox = true; continue; }
#endif
    if (a == "--version") {
      std::printf("%s\n", PV_VERSION);
      std::exit(0);
    }
    // GTK's own options pass through to it.
    if (a.rfind("--g", 0) == 0 || a == "--display") { if (a == "--display") ++i; continue; }
    std::fprintf(stderr, "unknown option: %s\n", a.c_str());
    (void)hasValue;
    return false;
  }
  return true;
}

#ifdef PV_DEV_TOOLS
// The switches that change what a developer build trusts or how it unlocks.
std::string activeDeveloperSwitches() {
  std::string on;
  for (const char* name : {"PV_TEST_AUTH", "PV_LEDGER_SIM", "PV_RESOLVE", "PV_EXTRA_CA_FILE"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (!on.empty()) on += ", ";
    on += name;
  }
  return on;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
#ifdef PV_DEV_TOOLS
  if (options.serve) pv::host::blockStopSignals();
#endif

  auto authenticator = pv::host::makeSystemAuthenticator();
#ifdef PV_DEV_TOOLS
  if (auto test = pv::host::makeTestAuthenticatorFromEnvironment()) authenticator = std::move(test);
#endif
  pv::host::LedgerBackends ledger;
#ifdef PV_DEV_TOOLS
  if (auto simulated = pv::sim::simulatedLedgerFromEnvironment()) ledger = std::move(*simulated);
#endif
  pv::host::Host host(pv::host::makeSecretServiceStore(), std::move(authenticator), std::move(ledger));
  pv::app::App app(host.dispatcher());

#ifdef PV_DEV_TOOLS
  options.window.developerExtras = true;
  if (options.sandbox) {
    options.window.title = "Pellam Vault — SANDBOX";
  } else if (auto on = activeDeveloperSwitches(); !on.empty()) {
    options.window.title = "Pellam Vault — developer build (" + on + ")";
  }
#endif

  int rc;
#ifdef PV_DEV_TOOLS
  if (options.serve)
    rc = pv::host::serveBrowserMode(app.pageApi(), options.port);
  else
#endif
    rc = pv::host::runWindow(options.window, app.pageApi(), argc, argv);
  // The core stops calling first; the host then drops what is still in flight while the core's
  // loop, which those answers are addressed to, still exists.
  app.stop();
  host.stop();
  return rc;
}
