/*
 * Sends a JSON-RPC body over https and returns the answer's text, refusing local and private
 * hosts. rpcPostCommand unpacks the JSON arguments and runs rpcPost on a separate thread. There
 * the URL becomes a Target, whose parsed handle is both what the host rules test and what curl
 * sends. Redirects are walked by hand in rpcPost's loop, so the next address passes the same check
 * before curl sees it. The header list lives across hops and shrinks as the method or the origin
 * changes.
 */
#include "host/rpc_proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/own_thread.hpp"
#include "host/curl_setup.hpp"
#include "host/http_text.hpp"

namespace pv::host {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxBody = 128u << 20;  // a JSON-RPC answer; anything bigger is abuse
constexpr std::size_t kStatusBodyChars = 300;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The request's target, parsed once by the same parser that sends it. A non-ASCII name is turned
// into its ACE form here (curl would otherwise do it only when connecting, after our check:
// "ⓛocalhost" connects to localhost) and written back, so what we test is what curl dials.
struct Target {
  UrlPtr url;
  std::optional<std::string> host;
};

// Leaves host empty when the URL doesn't parse or has no host, which checkedTarget turns into a
// refusal. Running out of memory or a name that can't be converted throws instead.
Target parseTarget(std::string_view text) {
  Target t{UrlPtr(curl_url()), std::nullopt};
  if (!t.url) throw Error("out of memory");
  if (curl_url_set(t.url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return t;
  char* raw = nullptr;
  if (curl_url_get(t.url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return t;
  std::string host(raw);
  curl_free(raw);
  if (host.empty()) return t;
  if (!isAscii(host)) {
    // Curl's own flags; UTF-8 input whatever the process locale (curl reads the locale's).
    const auto* in = reinterpret_cast<const uint8_t*>(host.c_str());
    uint8_t* ace = nullptr;
    int rc = idn2_lookup_u8(in, &ace, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // A name the first mapping disallows gets a second try under the older transitional rules;
    // other errors go straight to the throw.
    if (rc == IDN2_DISALLOWED) rc = idn2_lookup_u8(in, &ace, IDN2_TRANSITIONAL);
    if (rc != IDN2_OK) throw Error("Failed to convert " + host + " to ACE; " + idn2_strerror(rc));
    host = reinterpret_cast<const char*>(ace);
    idn2_free(ace);
    // If the converted name can't be written back, the handle and the tested name would differ, so
    // the target is returned without a host.
    if (curl_url_set(t.url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return t;
  }
  // inet_pton takes no brackets, so "[::1]" is kept as "::1". The handle itself still has the
  // bracketed form.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  t.host = std::move(host);
  return t;
}

bool blockedIpv4(const unsigned char* b) {
  // The mask keeps the top four bits of the second byte, which covers 172.16 to 172.31: 31 & 0xf0
  // is 16, while 32 & 0xf0 is 32.
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
         (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
}

bool blockedIpv6(const unsigned char* b) {
  bool zeroPrefix = true;
  for (int i = 0; i < 15; ++i) zeroPrefix = zeroPrefix && b[i] == 0;
  if (zeroPrefix && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  // ::ffff:a.b.c.d reaches a.b.c.d over a dual-stack socket, so it answers to the IPv4 rule.
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return blockedIpv4(b + 12);
  if ((b[0] & 0xfe) == 0xfc) return true;                     // fc00::/7
  // The second byte may run from 0x80 to 0xbf, since only its top two bits belong to the prefix.
  return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;               // fe80::/10
}

void checkRules(std::string_view url) {
  if (!url.starts_with("https://")) throw Error("only https RPC endpoints are allowed");
}

// The gate for the caller's URL and for redirect targets alike. The scheme is tested before
// parsing, and a target that comes back from here has a host.
Target checkedTarget(std::string_view url) {
  checkRules(url);
  auto target = parseTarget(url);
  if (!target.host || rpcHostIsBlocked(*target.host)) throw Error("RPC host is not allowed");
  return target;
}

// Names are tokens; values may not break the header block.
void checkHeader(const std::string& name, const std::string& value) {
  static constexpr std::string_view kTokenExtras = "!#$%&'*+-.^_`|~";
  bool nameOk = !name.empty();
  for (char c : name)
    nameOk = nameOk && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || kTokenExtras.find(c) != std::string_view::npos);
  if (!nameOk) throw Error("invalid HTTP header name");
  // CR and LF are refused here, so a value can't start another header line. The unsigned type
  // matters: with a signed char, UTF-8 bytes would be negative and fail the test for control
  // characters.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) throw Error("invalid HTTP header value for " + name);
}

bool isSensitive(std::string_view name) {
  for (auto s : {"authorization", "proxy-authorization", "cookie", "cookie2", "www-authenticate"})
    if (equalsIgnoringAsciiCase(name, s)) return true;
  return false;
}

// Builds a comparable key such as "https|example.org|443|". The default-port flag fills in a port
// the URL leaves out, so an explicit :443 is no change of origin.
std::string originOf(CURLU* u) {
  std::string out;
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, CURLU_DEFAULT_PORT) == CURLUE_OK && raw) {
      out += raw;
      curl_free(raw);
    }
    out += '|';
  }
  return out;
}

// The name is kept beside the finished line so that a redirect can remove headers by name.
struct HeaderEntry {
  std::string name;
  std::string line;
};

std::string headerLine(const std::string& name, const std::string& value) {
  // "Name:" alone would make curl drop the header; "Name;" sends it empty.
  return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

std::optional<std::string> rpcHostOf(std::string_view url) {
  if (!url.starts_with("https://")) return std::nullopt;
  try {
    return parseTarget(url).host;
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool rpcHostIsBlocked(std::string_view host) {
  if (equalsIgnoringAsciiCase(host, "localhost")) return true;
  std::string text(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  std::array<unsigned char, 16> bytes{};
  // IPv6 is tried first on the bare text; the buffer holds 16 bytes for it, and an IPv4 address
  // fills just the first four.
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return blockedIpv6(bytes.data());
  if (!text.empty() && text.back() == '.') text.pop_back();  // "127.0.0.1." is still that address
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return blockedIpv4(bytes.data());
  return false;
}

std::string rpcPost(const std::string& url, const std::string& body, const HeaderPairs& headers,
                    std::chrono::milliseconds timeout) {
  auto target = checkedTarget(url);
  initCurlOnce();
  // One deadline covers the whole redirect chain, not a single hop.
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::vector<HeaderEntry> lines{{"content-type", "content-type: application/json"}};
  for (const auto& [name, value] : headers) {
    checkHeader(name, value);
    lines.push_back({name, headerLine(name, value)});
  }

  EasyPtr easy(curl_easy_init());
  if (!easy) throw Error("failed to initialise the HTTP client");
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  BoundedBody received{{}, kMaxBody};
  bool post = true;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Calls run on several threads at once, and signal-based timeouts are process-wide, so curl must
  // not use them.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Following redirects inside curl would skip checkedTarget and the removal of sensitive headers
  // below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  collectInto(c, received);
  // The size has to be set before the copy: curl then copies that many bytes instead of stopping
  // at the first zero byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  ListPtr connectTo;
#ifdef PV_DEV_TOOLS
  connectTo.reset(applyDevNetwork(c));
#endif

  long status = 0;
  for (int redirects = 0;; ++redirects) {
    ListPtr list;
    // Append returns the list's head, so ownership is released for the call and taken back from
    // its result.
    for (const auto& l : lines) list.reset(curl_slist_append(list.release(), l.line.c_str()));
    list.reset(curl_slist_append(list.release(), "Expect:"));  // no 100-continue round trip
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // curl keeps only the pointers to the list and the URL handle, so both must stay alive until
    // the transfer ends. The target is replaced only after that.
    curl_easy_setopt(c, CURLOPT_CURLU, target.url.get());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Zero would mean no limit to curl, so a spent deadline becomes 1 ms. With 30 s in total and
    // 12 s used by the first hop, the second gets 18 s.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, left.count())));
    // Drops the previous hop's body, which would otherwise be put in front of the final answer and
    // count toward the limit.
    received.text.clear();
    errbuf[0] = 0;
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      // A write error counts as an oversized body when less than one full curl chunk of room was
      // left; other write errors keep curl's own text.
      if (rc == CURLE_WRITE_ERROR && received.text.size() + CURL_MAX_WRITE_SIZE > kMaxBody)
        throw Error("response body too large");
      throw Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // A redirect status without a usable location ends the loop too, and is then reported as an
    // HTTP error below.
    if (!redirect || !location) break;
    // Ten redirects are followed, so at most eleven requests go out; the eleventh redirect answer
    // throws.
    if (redirects == kMaxRedirects)
      throw Error("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    // Must be taken before the target is replaced, as the old handle is freed by the assignment.
    const std::string before = originOf(target.url.get());
    target = checkedTarget(location);
    // Like browsers: 301/302 after a POST and every 303 continue as a bodiless GET; 307/308 repeat.
    if (post && (status == 301 || status == 302 || status == 303)) {
      // Stays false for the rest of the chain, so a later 307 or 308 repeats the GET and not the
      // POST.
      post = false;
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      std::erase_if(
          lines, [](const HeaderEntry& h) { return equalsIgnoringAsciiCase(h.name, "content-type"); });
    }
    // An endpoint's key must not follow a redirect to somebody else.
    if (originOf(target.url.get()) != before)
      std::erase_if(lines, [](const HeaderEntry& h) { return isSensitive(h.name); });
  }

  std::string text = utf8Lossy(received.text);
  if (status >= 200 && status <= 299) return text;
  throw Error("HTTP " + statusText(status) + ": " + firstChars(text, kStatusBodyChars));
}

// A missing or non-string "url" or "body" throws from the JSON library. Headers are optional, and
// anything but an array counts as none; each entry must hold a name and a value, both strings.
asio::awaitable<nlohmann::json> rpcPostCommand(nlohmann::json args) {
  std::string url = args.at("url").get<std::string>();
  std::string body = args.at("body").get<std::string>();
  HeaderPairs headers;
  if (auto it = args.find("headers"); it != args.end() && it->is_array())
    for (const auto& pair : *it)
      headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());

  // A thread per call: any number of calls may be in flight, and one endpoint that hangs for
  // its whole time limit holds up no other.
  auto exchange = [url = std::move(url), body = std::move(body), headers = std::move(headers)] {
    return rpcPost(url, body, headers);
  };
  std::string text = co_await onOwnThread(std::move(exchange));
  co_return nlohmann::json(std::move(text));
}

}  // namespace pv::host
