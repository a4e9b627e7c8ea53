/*
 * Renders an Error and its causes as one text for support, and sends diagnostic lines to the host.
 * errorReport walks the chain and adds each error's fields, then the same error as JSON cut to
 * kMaxJson characters. Tracer's call operator spawns a detached coroutine, so the caller neither
 * waits nor sees a failure.
 */
#include "app/core/trace.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "app/core/invoke.hpp"

namespace pv::app {
namespace {

constexpr int kMaxDepth = 6;
constexpr std::size_t kMaxJson = 2000;

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Bytes in the first `count` characters of UTF-8 `text`: the cut never splits a character.
std::size_t prefixOfCharacters(std::string_view text, std::size_t count) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so only the other bytes count as characters.
  // For "aéb" and a count of 2, a and the first byte of é use up the count, and b at index 3 ends
  // the prefix. Shorter text is kept whole.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && count-- == 0) return i;
  return text.size();
}

// The error's own members, the way a support reader sees the whole object.
nlohmann::json errorJson(const Error& e) {
  nlohmann::json j = nlohmann::json::object();
  if (!e.name().empty()) j["name"] = e.name();
  j["message"] = e.message();
  if (e.details) j["details"] = *e.details;
  if (!e.logs.empty()) j["logs"] = e.logs;
  if (e.url) j["url"] = *e.url;
  if (e.bodyJson) {
    auto body = nlohmann::json::parse(*e.bodyJson, nullptr, false);
    // A body that is not JSON is kept as a plain string.
    j["body"] = body.is_discarded() ? nlohmann::json(*e.bodyJson) : body;
  }
  if (!e.metaMessages.empty()) j["metaMessages"] = e.metaMessages;
  // Follows the chain to its end, past kMaxDepth; errorReport's cut bounds the text.
  if (e.cause()) j["cause"] = errorJson(*e.cause());
  return j;
}

}  // namespace

std::string errorReport(std::string_view title, const Error& error) {
  std::vector<std::string> parts{std::string(title)};
  const Error* e = &error;
  for (int depth = 0; e && depth < kMaxDepth; ++depth, e = e->cause().get()) {
    parts.push_back("[" + (e->name().empty() ? std::string("?") : e->name()) + "] " + e->message());
    if (e->details) parts.push_back("details: " + *e->details);
    if (!e->logs.empty()) parts.push_back("logs: " + join(e->logs, " / "));
    if (e->url) parts.push_back("url: " + *e->url);
    if (e->bodyJson) parts.push_back("body: " + *e->bodyJson);
    if (!e->metaMessages.empty()) parts.push_back(join(e->metaMessages, " | "));
    auto text = errorJson(*e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The cut can end in the middle of the JSON, so this part is for reading, not for parsing.
    text.resize(prefixOfCharacters(text, kMaxJson));
    parts.push_back(std::move(text));
  }
  return join(parts, " || ");
}

void Tracer::operator()(std::string message) {
  // The coroutine captures the Invoker, not this, so the Tracer may be gone before it runs; the
  // Invoker must still be there.
  auto& invoker = invoker_;
  asio::co_spawn(
      invoker.executor(),
      [&invoker, message = std::move(message)]() -> asio::awaitable<void> {
        try {
          nlohmann::json args;  // g++ 12: no braced lists inside coroutines
          args["msg"] = message;
          co_await invoker.invoke("app_trace", std::move(args));
        } catch (const std::exception&) {
          // Logging never fails a caller.
        }
      },
      asio::detached);
}

}  // namespace pv::app
