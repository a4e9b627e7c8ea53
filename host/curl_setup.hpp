#pragma once
// What every libcurl transfer of the host shares: the library set up once for threads, and in dev
// builds the stand-ins for public hosts.

#include <curl/curl.h>

namespace pv::host {

// Before the first handle; safe from any thread.
void initCurlOnce();

#ifdef PV_DEV_TOOLS
// Dev builds only: local HTTPS servers stand in for public hosts. PV_EXTRA_CA_FILE names a test
// CA trusted in place of the system's, and PV_RESOLVE ("host:port:address,…") dials test names
// on loopback, so host rules still see the names. Returns the connect-to list the handle now
// points at, which the caller frees with curl_slist_free_all once the handle is done; null when
// there is none.
curl_slist* applyDevNetwork(CURL* easy);
#endif

}  // namespace pv::host
