/*
 * Turns listen addresses from text into host and port and back, and tells whether a host is
 * loopback. No name is looked up: localhost is matched as text and other hosts count as loopback
 * only when they are numeric addresses.
 */
#include "relay/listen_address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "base/text.hpp"

namespace pv::relay {

std::variant<ListenAddress, std::string> parseListenAddress(std::string_view text) {
  const std::string refusal = "malformed listen address \"" + std::string(text) +
                              "\": expected HOST:PORT, such as 127.0.0.1:8080 or [::1]:8080";
  // The last colon separates the port: "[::1]:8080" gives "[::1]" and "8080", and the host is
  // stored as "::1". Unbracketed "::1:8080" is refused below, since its host part still holds
  // colons.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return refusal;
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return refusal;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return refusal;  // an IPv6 literal needs its brackets
  }
  int port = -1;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole text must be digits in range: "80x" stops early, "70000" is too large, and "-1"
  // parses but fails the range test. Port 0 passes.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port < 0 || port > 65535)
    return refusal;
  return ListenAddress{std::string(host), port};
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoringAsciiCase(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

std::string bindHost(std::string_view host) {
  return equalsIgnoringAsciiCase(host, "localhost") ? "127.0.0.1" : std::string(host);
}

std::string displayAddress(std::string_view host, int port) {
  // Only an IPv6 literal holds a colon, so "::1" with 8080 becomes "[::1]:8080" again.
  const bool v6 = host.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace pv::relay
