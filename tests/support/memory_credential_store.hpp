#pragma once
// Stands in for the OS credential store where a test is about something else.

#include <map>

#include "base/error.hpp"
#include "host/store/credential_store.hpp"

namespace pv::test {

class MemoryCredentialStore final : public host::CredentialStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    if (failure) throw CommandError(*failure);
    auto it = items.find({service, account});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    if (failure) throw CommandError(*failure);
    items[{service, account}] = secret;
  }
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<std::string> failure;
};

}  // namespace pv::test
