#include "app/chain/chain_errors.hpp"

namespace pv::app {
namespace {

std::string statusMessage(long status, const std::string& body) {
  std::string text = "HTTP " + std::to_string(status);
  if (body.empty()) return text;
  std::size_t i = 0;  // the first 300 characters, never cutting one in half
  for (int n = 0; i < body.size() && n < 300; ++n) {
    ++i;
    while (i < body.size() && (static_cast<unsigned char>(body[i]) & 0xC0) == 0x80) ++i;
  }
  return text + ": " + body.substr(0, i);
}

}  // namespace

HttpStatusError::HttpStatusError(long status, const std::string& body,
                                 std::optional<std::chrono::milliseconds> retryAfter)
    : Error(statusMessage(status, body), "HttpStatusError"),
      status_(status),
      retryAfter_(retryAfter) {}

}  // namespace pv::app
