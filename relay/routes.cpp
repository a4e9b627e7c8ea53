/*
 * Turns a method and path into a Route, touching neither the store nor the response. Segment count
 * and first segment pick the resource, and the method is checked before the names in the path, so
 * a wrong method gets 405 even when the mailbox is malformed.
 */
#include "relay/routes.hpp"

#include <variant>
#include <vector>

namespace pv::relay {
namespace {

// Empty segments are kept: "/health/" gives "health" and "", two segments, and so ends as a 404.
// The views point into the caller's path and must not outlive it.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.starts_with('/')) return out;
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Route refused(int status, std::string error, std::string allow = {}) {
  Route r;
  r.status = status;
  r.error = std::move(error);
  r.allow = std::move(allow);
  return r;
}

Route wrongMethod(std::string allow) {
  return refused(405, "method not allowed; this path takes " + allow, allow);
}

}  // namespace

Route routeOf(std::string_view method, std::string_view path) {
  const bool read = method == "GET" || method == "HEAD";
  const auto s = segmentsOf(path);
  if (s.size() == 1 && s[0] == "health") {
    if (!read) return wrongMethod("GET, HEAD");
    Route r;
    r.kind = Route::Kind::Health;
    return r;
  }
  if (s.size() == 2 && s[0] == "mailbox") {
    if (!read) return wrongMethod("GET, HEAD");
    if (auto problem = mailboxProblem(s[1])) return refused(400, *problem);
    Route r;
    r.kind = Route::Kind::Pull;
    r.mailbox = std::string(s[1]);
    return r;
  }
  if (s.size() == 4 && s[0] == "mailbox") {
    if (method != "POST") return wrongMethod("POST");
    // Holds either the parsed address or the refusal text.
    auto address = envelopeAddress(s[1], s[2], s[3]);
    if (auto* problem = std::get_if<std::string>(&address)) return refused(400, *problem);
    Route r;
    r.kind = Route::Kind::Push;
    r.address = std::get<EnvelopeAddress>(std::move(address));
    return r;
  }
  return refused(404, "no such resource");
}

}  // namespace pv::relay
