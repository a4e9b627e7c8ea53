#pragma once
// The user's document in memory: one map of storage key → text, loaded once per run after the
// first unlock, saved whole 300 ms after the last change, and never saved once a load failed.

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "boundary/subscription.hpp"

namespace pv::app {

class Invoker;
class LocalStore;

namespace keys {
inline constexpr char kVaults[] = "pellamvault.vaults.v1";
inline constexpr char kProposals[] = "pellamvault.proposals.v1";
inline constexpr char kTokens[] = "pellamvault.tokens.v1";
inline constexpr char kRpc[] = "pellamvault.rpc.v1";
inline constexpr char kAddressBook[] = "pellamvault.addressbook.v1";
inline constexpr char kAutolock[] = "pellamvault.autolock.v1";
inline constexpr char kAmountEcho[] = "pellamvault.amountecho.v1";
inline constexpr char kBleDevices[] = "pellamvault.bledevices.v1";
inline constexpr char kLastConnection[] = "pellamvault.lastconnection.v1";
inline constexpr char kLastVault[] = "pellamvault.lastvault.v1";
// Outside the encrypted document.
inline constexpr char kLang[] = "pellamvault.lang.v1";
inline constexpr char kRelayUrl[] = "pellamvault.relayUrl.v1";
}  // namespace keys

class PersistedState {
 public:
  PersistedState(asio::io_context& loop, Invoker& invoker, LocalStore& local,
                 std::chrono::milliseconds debounce = std::chrono::milliseconds(300));
  ~PersistedState();

  std::optional<std::string> read(const std::string& key) const;
  void write(const std::string& key, std::string text);

  // Once per run; a failure leaves the state unreadable (and unsaved) for the rest of the run.
  asio::awaitable<void> load();
  // Writes a change still waiting for its debounced save now (the app is quitting).
  asio::awaitable<void> flush();
  bool loaded() const { return loaded_; }
  // The one load has run, well or not: lists can be shown (an unreadable document's lists
  // start empty and live in memory only).
  bool settled() const { return loaded_ || unreadable_.has_value(); }
  const std::optional<std::string>& unreadable() const { return unreadable_; }

  // JSON-valued keys: the parsed value, or the default when missing or unparsable.
  nlohmann::json list(const std::string& key) const;          // default []
  nlohmann::json object(const std::string& key) const;        // default {}
  std::optional<nlohmann::json> optionalObject(const std::string& key) const;
  void writeJson(const std::string& key, const nlohmann::json& value);

  double autolockMinutes() const;  // missing, not finite or ≤ 0 → 5
  std::uint64_t retypeThreshold() const;  // missing, not finite or < 0 → 1000000
  void setRetypeThreshold(double value);  // stored as floor(max(0, value))

  // Runs after every change of the map or of the unreadable state.
  [[nodiscard]] boundary::Subscription onChange(std::function<void()> f) {
    return changed_.subscribe(std::move(f));
  }

 private:
  void scheduleSave();
  asio::awaitable<void> save();

  asio::io_context& loop_;
  Invoker& invoker_;
  LocalStore& local_;
  std::chrono::milliseconds debounce_;
  std::map<std::string, std::string> map_;
  bool loaded_ = false;
  bool savePending_ = false;
  bool loadStarted_ = false;
  std::optional<std::string> unreadable_;
  asio::steady_timer saveTimer_;
  boundary::Listeners<> changed_;
};

}  // namespace pv::app
