#pragma once
// Where the relay listens: HOST:PORT, with IPv6 literals in brackets ("[::1]:8080").

#include <string>
#include <string_view>
#include <variant>

namespace pv::relay {

struct ListenAddress {
  std::string host;
  int port = 0;  // 0: any free port
};

// The address, or the refusal text.
std::variant<ListenAddress, std::string> parseListenAddress(std::string_view text);

// 127.0.0.0/8, ::1 (also IPv4-mapped) and the name localhost.
bool isLoopbackHost(std::string_view host);

// The address to bind for `host`: localhost is bound as 127.0.0.1, so no resolver can move it.
std::string bindHost(std::string_view host);

// HOST:PORT as people write it back.
std::string displayAddress(std::string_view host, int port);

}  // namespace pv::relay
