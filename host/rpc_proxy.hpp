#pragma once
// The host's one outgoing HTTP path for the core: an HTTPS POST to a public chain endpoint, the
// body back as text. Loopback, private, link-local and unspecified literals are refused so that
// a page or a hostile endpoint list cannot aim requests at this machine or its network.

#include <asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::host {

// The host of `url` as the request would go to it (no user information, port or brackets), or
// none when the URL has no host or does not parse.
std::optional<std::string> rpcHostOf(std::string_view url);

// "localhost" in any letter case, and IPv4/IPv6 literals in the loopback, private, link-local
// and unspecified ranges. Names are never blocked, whatever they resolve to.
bool rpcHostIsBlocked(std::string_view host);

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Blocks for up to `timeout`; returns the body of a 2xx answer, throws pv::Error otherwise.
// The lock check belongs to the caller (the command dispatcher does it before anything else).
std::string rpcPost(const std::string& url, const std::string& body, const HeaderPairs& headers,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The `rpc_post` command body: runs rpcPost on a thread of its own.
asio::awaitable<nlohmann::json> rpcPostCommand(nlohmann::json args);

}  // namespace pv::host
