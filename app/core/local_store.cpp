/*
 * Keeps a map of strings mirrored in one JSON file: the constructor reads the file once, lookups
 * use memory alone, and a change rewrites the whole file through persist.
 */
#include "app/core/local_store.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace pv::app {

LocalStore::LocalStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return;  // a damaged file reads as empty; it is rewritten on the next change
  for (const auto& [k, v] : doc.items())
    if (v.is_string()) items_[k] = v.get<std::string>();
}

std::filesystem::path LocalStore::defaultPath() {
  std::filesystem::path root;
  // A variable that is set but empty counts as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) root = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) root = std::filesystem::path(home) / ".local/share";
  else root = std::filesystem::temp_directory_path();
  return root / "local.pellam.vault" / "preferences.json";
}

std::optional<std::string> LocalStore::get(const std::string& key) const {
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void LocalStore::set(const std::string& key, const std::string& value) {
  items_[key] = value;
  persist();
}

void LocalStore::remove(const std::string& key) {
  // Removing a key that is not there leaves the file untouched.
  if (items_.erase(key)) persist();
}

// Writes a sibling file and renames it over the real one, so a reader finds the old content or the
// new, not a half-written file. The error_code overloads keep folder and rename failures from
// throwing.
void LocalStore::persist() const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const auto temp = file_.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << nlohmann::json(items_).dump(2);
    if (!out) return;  // a preference that cannot be written is not worth failing a caller
  }
  std::filesystem::rename(temp, file_, ec);
}

}  // namespace pv::app
