/*
 * Turns failed endpoint answers into exceptions with readable text, and picks the result out of
 * JSON-RPC answers.
 */
#include "app/chain/chain_errors.hpp"

#include <nlohmann/json.hpp>

namespace pv::app {
namespace {

std::string statusMessage(long status, const std::string& body) {
  std::string text = "HTTP " + std::to_string(status);
  if (body.empty()) return text;
  std::size_t i = 0;  // the first 300 characters, never cutting one in half
  for (int n = 0; i < body.size() && n < 300; ++n) {
    // Takes one byte and then any UTF-8 continuation bytes (10xxxxxx) after it, so n counts
    // characters: for C3 A9 21 the first round moves i to 2, the second to 3.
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

nlohmann::json jsonRpcResult(const std::string& text, const std::string& endpointLabel) {
  // With exceptions turned off, unparsable text gives a discarded value, which fails the object
  // check just as an array would.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object())
    throw Error("invalid JSON-RPC response from " + endpointLabel, "InvalidResponse");
  // An error member that is null counts as no error.
  if (auto err = doc.find("error"); err != doc.end() && !err->is_null()) {
    std::string message = "RPC error";
    long long code = 0;
    std::optional<std::string> data;
    if (err->is_object()) {
      if (auto m = err->find("message"); m != err->end() && m->is_string())
        message = m->get<std::string>();
      if (auto c = err->find("code"); c != err->end() && c->is_number_integer())
        code = c->get<long long>();
      // Kept as JSON text, so a string keeps its quotes.
      if (auto d = err->find("data"); d != err->end()) data = d->dump();
    }
    throw JsonRpcError(message, code, data);
  }
  auto result = doc.find("result");
  return result == doc.end() ? nlohmann::json(nullptr) : *result;
}

}  // namespace pv::app
