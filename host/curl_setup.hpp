#pragma once
// What every libcurl transfer of the host shares: the library set up once for threads, and in dev
// builds the stand-ins for public hosts.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace pv::host {

// Before the first handle; safe from any thread.
void initCurlOnce();

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// A response body with a ceiling: an answer larger than `limit` bytes ends the transfer with
// CURLE_WRITE_ERROR instead of filling memory.
struct BoundedBody {
  std::string text;
  std::size_t limit;
};
// Makes the handle append what it receives to `body`, which must outlive the transfer.
void collectInto(CURL* easy, BoundedBody& body);

#ifdef PV_DEV_TOOLS
// Dev builds only: local HTTPS servers stand in for public hosts. PV_EXTRA_CA_FILE names a test
// CA trusted in place of the system's, and PV_RESOLVE ("host:port:address,…") dials test names
// on loopback, so host rules still see the names. Returns the connect-to list the handle now
// points at, which the caller frees with curl_slist_free_all once the handle is done; null when
// there is none.
curl_slist* applyDevNetwork(CURL* easy);
#endif

}  // namespace pv::host
