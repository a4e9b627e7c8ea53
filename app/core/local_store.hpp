#pragma once
// The few preferences kept outside the encrypted document, readable before unlock: a small
// JSON object file of key → text in the application-data folder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pv::app {

class LocalStore {
 public:
  explicit LocalStore(std::filesystem::path file);
  // $XDG_DATA_HOME/local.pellam.vault/preferences.json (or under $HOME/.local/share).
  static std::filesystem::path defaultPath();

  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);
  // In one write, so no reader of the file sees some of them gone and others still there.
  template <std::size_t N>
  void remove(const char* const (&keys)[N]) {
    bool changed = false;
    for (const char* key : keys) changed = items_.erase(key) > 0 || changed;
    if (changed) persist();
  }

 private:
  void persist() const;
  std::filesystem::path file_;
  std::map<std::string, std::string> items_;
};

}  // namespace pv::app
