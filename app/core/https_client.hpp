#pragma once
// The core's own HTTPS requests (EVM and TRON endpoints, the price service): libcurl on a thread
// per request, so one endpoint that hangs holds up no other; the answer comes back on the
// caller's executor. Only https URLs go out; a redirect is an answer unless the request asks.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pv::app {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpsRequest {
  std::string method = "POST";  // or "GET"
  std::string url;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Off unless asked for: a redirect would carry the request, and an endpoint's key in it, to
  // whichever host the answer names. Only public GETs that carry no key may follow one.
  bool followRedirects = false;
};

struct HttpsResponse {
  long status = 0;
  HeaderList headers;  // of the final answer
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsClient {
 public:
  // Any status is an answer; transport failures throw pv::Error with the client's text.
  asio::awaitable<HttpsResponse> send(HttpsRequest request);

  // The same exchange, blocking the calling thread.
  static HttpsResponse perform(const HttpsRequest& request);
};

}  // namespace pv::app
