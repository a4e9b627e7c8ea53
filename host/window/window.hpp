#pragma once
// The one desktop window: the embedded page under its security policy, the page bridge, and
// the standard menu. Returns the process's exit code when the window has closed.

#include <string>

#include "boundary/page_endpoint.hpp"

namespace pv::host {

struct WindowOptions {
  std::string devServerUrl;      // dev builds: load the page from Vite instead of the embedded build
  std::string smokeScreenshot;   // dev builds: once the page reports ready, save a PNG and close
  // A developer build with a switch on, or a sandbox, says so here: it must never pass for the
  // real app.
  std::string title = "Pellam Vault";
  bool developerExtras = false;  // the web inspector
};

int runWindow(const WindowOptions& options, boundary::PageEndpoint& page, int argc, char** argv);

}  // namespace pv::host
