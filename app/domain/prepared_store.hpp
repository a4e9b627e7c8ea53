#pragma once
// An adapter's prepared-but-unsent transactions, in memory only. A later prepare under the same
// key replaces the earlier one; the send looks it up and forgets it once sent.

#include <map>
#include <string>
#include <string_view>

#include "app/domain/no_prepared.hpp"

namespace pv::domain {

template <class T>
class PreparedStore {
 public:
  void put(const std::string& key, T value) { items_.insert_or_assign(key, std::move(value)); }

  // The prepared item, or the "no prepared <what>; call <prepareStep> first" failure.
  T& require(const std::string& key, std::string_view what, std::string_view prepareStep) {
    auto it = items_.find(key);
    if (it == items_.end()) throwNoPrepared(what, prepareStep);
    return it->second;
  }

  bool contains(const std::string& key) const { return items_.count(key) != 0; }
  void forget(const std::string& key) { items_.erase(key); }

 private:
  std::map<std::string, T> items_;
};

}  // namespace pv::domain
