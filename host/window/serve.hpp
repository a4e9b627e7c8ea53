#pragma once
// Browser mode (dev builds): the same page and page API over HTTP on 127.0.0.1 only, so that
// browser tests drive the real core. Every request must carry this run's random token.

#include "boundary/page_endpoint.hpp"

namespace pv::host {

// Call first thing in main, before any thread exists, so SIGTERM reaches only the server's
// own waiting thread and shuts it down cleanly.
void blockStopSignals();

// Serves until SIGTERM or SIGINT; port 0 picks a free one. Prints
// "serving http://127.0.0.1:<port>/?token=<token>" once listening. Returns the exit code.
int serveBrowserMode(boundary::PageEndpoint& page, int port);

}  // namespace pv::host
