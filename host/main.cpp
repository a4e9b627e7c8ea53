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
#include "tools/sandbox/sandbox_profile.hpp"
#endif

namespace {

struct Options {
  pv::host::WindowOptions window;
  bool serve = false;
  std::string sandboxFile;  // the launcher's description of the sandbox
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
    if (a == "--sandbox" && hasValue) { o.sandboxFile = argv[++i]; continue; }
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
// The host owns its authenticator; the sandbox's is shared with the page endpoint that answers it.
class SharedAuthenticator final : public pv::host::OwnerAuthenticator {
 public:
  explicit SharedAuthenticator(std::shared_ptr<pv::host::OwnerAuthenticator> inner) : inner_(std::move(inner)) {}
  void verify(const std::string& reason) override { inner_->verify(reason); }
  void cancel() override { inner_->cancel(); }

 private:
  std::shared_ptr<pv::host::OwnerAuthenticator> inner_;
};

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
  if (options.serve) pv::host::prepareStopSignals();
#endif

  auto credentials = pv::host::makeSecretServiceStore();
  auto authenticator = pv::host::makeSystemAuthenticator();
  pv::host::LedgerBackends ledger;
  pv::app::App::Options appOptions;
#ifdef PV_DEV_TOOLS
  if (auto test = pv::host::makeTestAuthenticatorFromEnvironment()) authenticator = std::move(test);
  if (auto simulated = pv::sim::simulatedLedgerFromEnvironment()) ledger = std::move(*simulated);

  // The sandbox: its own credential entry, simulated Ledgers, an unlock the page answers, and
  // local nodes and relay as the test networks' built-in ones. Its data folder, preferences and
  // log are its own because the launcher gives it its own XDG folders.
  std::shared_ptr<pv::sandbox::SandboxUnlock> sandboxUnlock;
  if (!options.sandboxFile.empty()) {
    pv::sandbox::SandboxConfig sandbox;
    try {
      sandbox = pv::sandbox::loadSandboxConfig(options.sandboxFile);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
    credentials = pv::sandbox::sandboxCredentials(std::move(credentials));
    sandboxUnlock = std::make_shared<pv::sandbox::SandboxUnlock>();
    ledger = pv::sandbox::sandboxLedgers(sandbox.ledgers);
    authenticator = std::make_unique<SharedAuthenticator>(sandboxUnlock);
    appOptions.sandbox = true;
    appOptions.builtInRelayUrl = sandbox.relayUrl;
    for (const auto& [network, endpoints] : sandbox.endpoints)
      for (const auto& e : endpoints) appOptions.builtInEndpoints[network].push_back({e.url, e.label, {}});
  }
#endif
  pv::host::Host host(std::move(credentials), std::move(authenticator), std::move(ledger));
  pv::app::App app(host.dispatcher(), appOptions);
  pv::boundary::PageEndpoint* page = &app.pageApi();

#ifdef PV_DEV_TOOLS
  options.window.developerExtras = true;
  std::unique_ptr<pv::sandbox::SandboxPageEndpoint> sandboxPage;
  if (sandboxUnlock) {
    sandboxPage = std::make_unique<pv::sandbox::SandboxPageEndpoint>(app.pageApi(), sandboxUnlock);
    page = sandboxPage.get();
    options.window.title = "Pellam Vault — Sandbox — test networks, simulated Ledgers, no real funds";
  } else if (auto on = activeDeveloperSwitches(); !on.empty()) {
    options.window.title = "Pellam Vault — developer build (" + on + ")";
  }
#endif

  int rc;
#ifdef PV_DEV_TOOLS
  if (options.serve)
    rc = pv::host::serveBrowserMode(*page, options.port);
  else
#endif
    rc = pv::host::runWindow(options.window, *page, argc, argv);
  // The core stops calling first; the host then drops what is still in flight while the core's
  // loop, which those answers are addressed to, still exists.
  app.stop();
  host.stop();
  return rc;
}
