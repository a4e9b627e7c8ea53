/*
 * Keeps the document as text by key in map_ and moves it to and from the host's storage. load
 * fills the map, taking older plain-storage values when the document is empty; write changes it,
 * restarts the save timer and tells the listeners; save sends the whole map. save does nothing
 * until loaded_ is set, so a failed load leaves the stored document as it was.
 */
#include "app/core/persisted_state.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/core/invoke.hpp"
#include "app/core/local_store.hpp"

namespace pv::app {
namespace {

// Data that versions before the encrypted document kept in plain local storage.
constexpr const char* kOlderKeys[] = {keys::kVaults,     keys::kProposals, keys::kTokens,
                                      keys::kRpc,        keys::kAutolock,  keys::kAmountEcho,
                                      keys::kBleDevices, keys::kLastVault, keys::kAddressBook};

// A number as a page's Number() would read it: the whole text, finite.
std::optional<double> finiteNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const char* begin = text->c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n') ++begin;
  // Blank text must stop here: strtod would convert nothing, return 0 and leave end at the
  // terminator, which would pass as a valid 0.
  if (!*begin) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  // " 15 " gives 15 and "15 min" gives nothing; "inf" parses but is not finite.
  if (*end || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

PersistedState::PersistedState(asio::io_context& loop, Invoker& invoker, LocalStore& local,
                               std::chrono::milliseconds debounce)
    : loop_(loop), invoker_(invoker), local_(local), debounce_(debounce), saveTimer_(loop) {}

PersistedState::~PersistedState() = default;

std::optional<std::string> PersistedState::read(const std::string& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void PersistedState::write(const std::string& key, std::string text) {
  map_[key] = std::move(text);
  scheduleSave();
  changed_.notify();
}

// Each change restarts the whole delay: with 300 ms, changes at 0, 100 and 200 ms give one save at
// 500 ms.
void PersistedState::scheduleSave() {
  savePending_ = true;
  saveTimer_.cancel();
  saveTimer_.expires_after(debounce_);
  saveTimer_.async_wait([this](std::error_code ec) {
    // A cancelled wait still calls this handler, with an error.
    if (ec) return;
    asio::co_spawn(loop_, save(), asio::detached);
  });
}

asio::awaitable<void> PersistedState::flush() {
  if (!savePending_) co_return;
  saveTimer_.cancel();
  co_await save();
}

asio::awaitable<void> PersistedState::save() {
  // Cleared before the wait below, so a write made during the save marks itself pending again.
  savePending_ = false;
  if (!loaded_) co_return;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : map_) doc[k] = v;
  nlohmann::json args;
  // The document travels as text inside args. Invalid UTF-8 is replaced, because dump would
  // otherwise throw, and outside the try.
  args["data"] = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  try {
    co_await invoker_.invoke("storage_save", std::move(args));
  } catch (const std::exception& e) {
    // The map keeps the data; the next change tries again.
    std::fprintf(stderr, "storage_save failed: %s\n", e.what());
  }
}

asio::awaitable<void> PersistedState::load() {
  if (loadStarted_) co_return;
  // Set before the first suspension, so a second call returns at once even while the first is
  // still waiting.
  loadStarted_ = true;
  nlohmann::json doc;
  try {
    const auto answer = co_await invoker_.invoke("storage_load");
    const auto text = answer.is_string() ? answer.get<std::string>() : std::string();
    doc = text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
    if (!doc.is_object()) throw std::runtime_error("the stored document is not a JSON object");
  } catch (const std::exception& e) {
    unreadable_ = e.what();
    changed_.notify();
    co_return;
  }
  // A value that is not a string is kept as its JSON text: the number 5 becomes "5".
  for (const auto& [k, v] : doc.items()) map_[k] = v.is_string() ? v.get<std::string>() : v.dump();

  if (map_.empty()) {
    bool found = false;
    for (const char* key : kOlderKeys) {
      if (auto v = local_.get(key)) {
        map_[key] = *v;
        found = true;
      }
    }
    if (found) {
      // save returns early unless this is set.
      loaded_ = true;
      co_await save();
      local_.remove(kOlderKeys);
    }
  }
  loaded_ = true;
  changed_.notify();
}

nlohmann::json PersistedState::list(const std::string& key) const {
  const auto text = read(key);
  if (!text) return nlohmann::json::array();
  auto v = nlohmann::json::parse(*text, nullptr, false);
  // A failed parse gives a discarded value, which is not an array, so bad text and other JSON
  // types both give [].
  return v.is_array() ? v : nlohmann::json::array();
}

nlohmann::json PersistedState::object(const std::string& key) const {
  return optionalObject(key).value_or(nlohmann::json::object());
}

std::optional<nlohmann::json> PersistedState::optionalObject(const std::string& key) const {
  const auto text = read(key);
  if (!text) return std::nullopt;
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  return v;
}

void PersistedState::writeJson(const std::string& key, const nlohmann::json& value) {
  write(key, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

double PersistedState::autolockMinutes() const {
  const auto v = finiteNumber(read(keys::kAutolock));
  return v && *v > 0 ? *v : 5.0;
}

std::uint64_t PersistedState::retypeThreshold() const {
  const auto v = finiteNumber(read(keys::kAmountEcho));
  constexpr double kLargest = 9007199254740991.0;  // beyond this a threshold means "never"
  // The upper limit is applied before the cast, as converting a double too large for the integer
  // type is undefined. "1500.9" gives 1500.
  return v && *v >= 0 ? static_cast<std::uint64_t>(std::floor(std::min(*v, kLargest))) : 1000000u;
}

void PersistedState::setRetypeThreshold(double value) {
  // NaN and infinities are stored as 0, -3 as 0 and 2.7 as 2.
  const double stored = std::isfinite(value) ? std::floor(std::clamp(value, 0.0, 9007199254740991.0)) : 0.0;
  write(keys::kAmountEcho, std::to_string(static_cast<std::uint64_t>(stored)));
}

}  // namespace pv::app
