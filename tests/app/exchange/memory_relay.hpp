#pragma once
// An honest relay held in memory, to put behind a local HTTPS server.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/https_test_server.hpp"

namespace pv::exchange {

// An honest relay: POST /mailbox/<m>/<k>/<h> appends, GET /mailbox/<m> lists, GET /health.
class MemoryRelay {
 public:
  test::HttpResponse answer(const test::HttpRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.method == "GET" && r.target == "/health")
      return test::HttpResponse::json(R"({"service":"pellamvault-relay","ok":true})");
    if (!r.target.starts_with("/mailbox/")) return test::HttpResponse::json("{}", 404);
    const std::string rest = r.target.substr(9);
    const std::string mailbox = rest.substr(0, rest.find('/'));
    if (r.method == "POST") {
      mailboxes[mailbox].push_back(r.body);
      return test::HttpResponse::json("{}", 201);
    }
    nlohmann::json body = {{"envelopes", mailboxes[mailbox]}};
    return test::HttpResponse::json(body.dump());
  }
  void put(const std::string& mailbox, std::vector<std::string> envelopes) {
    std::lock_guard lock(mutex_);
    mailboxes[mailbox] = std::move(envelopes);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> mailboxes;
};

}  // namespace pv::exchange
