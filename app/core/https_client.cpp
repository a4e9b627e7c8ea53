/*
 * Runs one HTTPS exchange on a libcurl handle made for that request alone. send checks the URL and
 * passes the request to perform on its own thread; perform sets the options and blocks in
 * curl_easy_perform, while onBody and onHeader collect the answer in an Exchange on its stack. A
 * completed exchange is returned whatever its status; a libcurl failure is thrown as an Error that
 * carries the URL.
 */
#include "app/core/https_client.hpp"

#include <curl/curl.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/own_thread.hpp"

namespace pv::app {
namespace {

constexpr long kMaxRedirects = 20;
constexpr std::size_t kMaxBody = 128u << 20;

struct Exchange {
  std::string body;
  HeaderList headers;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Returning less than n makes libcurl abort the transfer, so a body over 128 MiB ends as an
  // Error, not as a cut answer.
  if (x->body.size() + n > kMaxBody) return 0;
  x->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    x->headers.clear();  // a redirect's or an interim answer's headers are not the final ones
    return n;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const auto colon = line.find(':');
  // The blank line that ends the headers has no colon. Splitting at the first one keeps later
  // colons in the value, as in a Location URL.
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  x->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// libcurl keeps only the pointer to a list, so an Slist must outlive curl_easy_perform; the lines
// themselves are copied on append.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

std::optional<std::string> HttpsResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoringAsciiCase(n, name)) return v;
  return std::nullopt;
}

HttpsResponse HttpsClient::perform(const HttpsRequest& request) {
  if (!request.url.starts_with("https://"))
    throw Error("only https URLs can be requested: " + request.url);
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::signal(SIGPIPE, SIG_IGN);  // NOSIGNAL leaves SIGPIPE to us: a hang-up fails the request
  });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw Error("failed to initialise the HTTP client");
  CURL* c = easy.get();
  // Zeroed, so that an empty buffer after a failure means libcurl left no text and the generic one
  // is used.
  char errbuf[CURL_ERROR_SIZE] = {};
  Exchange x;
  Slist headers, connectTo;
  for (const auto& [name, value] : request.headers) {
    // CR or LF would start another header line, and NUL would cut the text at c_str().
    for (char ch : name + value)
      if (ch == '\r' || ch == '\n' || ch == '\0') throw Error("invalid HTTP header " + name);
    // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
    // header.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // The bare colon removes libcurl's own Expect header, so a large POST does not wait for a 100
  // answer.
  headers.add("Expect:");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (request.followRedirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  // Covers the whole transfer, connecting included; to libcurl 0 means no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  if (request.method == "POST") {
    // The explicit size lets a body contain NUL bytes. libcurl does not copy the body, so request
    // must stay alive until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
  } else if (request.method != "GET") {
    throw Error("unsupported HTTP method " + request.method);
  }
#ifdef PV_DEV_TOOLS
  // Dev builds only: a test CA to trust instead of the system's, and test names dialled on
  // loopback.
  if (const char* ca = std::getenv("PV_EXTRA_CA_FILE"); ca && *ca)
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  if (const char* resolve = std::getenv("PV_RESOLVE"); resolve && *resolve) {
    std::string_view all(resolve);
    while (!all.empty()) {
      const auto comma = all.find(',');
      std::string entry(all.substr(0, comma));
      all = comma == std::string_view::npos ? std::string_view{} : all.substr(comma + 1);
      const auto first = entry.find(':');
      const auto second = first == std::string::npos ? first : entry.find(':', first + 1);
      if (second == std::string::npos) continue;
      // "a.test:8443:localhost" becomes "a.test:8443:localhost:8443": CONNECT_TO takes a target
      // port too, and the requested one is repeated.
      connectTo.add(entry + ":" + entry.substr(first + 1, second - first - 1));
    }
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.list);
  }
#endif

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    Error e(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    e.url = request.url;
    throw e;
  }
  HttpsResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(x.headers);
  response.body = std::move(x.body);
  return response;
}

// The closure owns the request, so the exchange does not depend on this coroutine's parameter. A
// URL that is not https throws here, before the exchange is handed over.
asio::awaitable<HttpsResponse> HttpsClient::send(HttpsRequest request) {
  if (!request.url.starts_with("https://"))
    throw Error("only https URLs can be requested: " + request.url);
  auto exchange = [request = std::move(request)] { return perform(request); };
  co_return co_await onOwnThread(std::move(exchange));
}

}  // namespace pv::app
