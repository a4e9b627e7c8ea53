#pragma once
// Browser mode (dev builds): the same page and page API over HTTP on 127.0.0.1 only, so that
// browser tests drive the real core. Every request must carry this run's random token.

#include "boundary/page_endpoint.hpp"

namespace pv::host {

// Call first thing in main, before any thread exists, so SIGTERM and SIGINT only tell the
// server to stop, and the core gets to save before the process ends.
void prepareStopSignals();

// Serves until SIGTERM or SIGINT; port 0 picks a free one. Prints
// "serving http://127.0.0.1:<port>/?token=<token>" once listening. Returns the exit code.
int serveBrowserMode(boundary::PageEndpoint& page, int port);

}  // namespace pv::host
