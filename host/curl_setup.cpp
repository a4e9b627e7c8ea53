#include "host/curl_setup.hpp"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace pv::host {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // With CURLOPT_NOSIGNAL (required with threads) curl no longer shields us from SIGPIPE: a
    // server that hangs up mid-write must fail the request, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

namespace {

size_t appendBounded(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<BoundedBody*>(user);
  const size_t n = size * count;
  if (body->text.size() + n > body->limit) return 0;
  body->text.append(data, n);
  return n;
}

}  // namespace

void collectInto(CURL* easy, BoundedBody& body) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBounded);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
}

#ifdef PV_DEV_TOOLS
curl_slist* applyDevNetwork(CURL* easy) {
  if (const char* ca = std::getenv("PV_EXTRA_CA_FILE"); ca && *ca)
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
  const char* resolve = std::getenv("PV_RESOLVE");
  if (!resolve || !*resolve) return nullptr;
  curl_slist* connectTo = nullptr;
  std::string_view all(resolve);
  while (!all.empty()) {
    auto comma = all.find(',');
    std::string entry(all.substr(0, comma));
    all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
    // "host:port:address" → "host:port:address:port", which also covers IP-literal hosts.
    auto first = entry.find(':');
    auto second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second == std::string::npos) continue;
    entry += ':' + entry.substr(first + 1, second - first - 1);
    connectTo = curl_slist_append(connectTo, entry.c_str());
  }
  if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
  return connectTo;
}
#endif

}  // namespace pv::host
