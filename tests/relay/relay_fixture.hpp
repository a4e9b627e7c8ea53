#pragma once
// What the relay's tests share: names computed the way clients compute them (with OpenSSL, not the
// relay's own code), exchange documents, and a relay started on a fresh store.

#include <openssl/sha.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/relay_process.hpp"
#include "tests/support/test_env.hpp"

namespace pv::test {

inline std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::string mailboxOf(const std::string& vault) {
  return sha256Hex(vault);
}
inline std::string proposalKeyOf(const std::string& id) {
  return sha256Hex(id).substr(0, 32);
}
inline std::string envelopeHashOf(const std::string& doc) {
  return sha256Hex(doc).substr(0, 16);
}

// A compact exchange document for proposal `id`; `extra` goes into it verbatim.
inline std::string exchangeDoc(const std::string& id, const std::string& extra = "") {
  return R"({"pellamvault":1,"proposal":{"id":")" + id +
         R"(","chain":"evm","networkId":"1","state":"pending","approvals":[)" + extra + "]}}";
}

// The connection test's throw-away mailbox: "probe" and the time in milliseconds in base 36.
inline std::string probeMailbox() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ms % 36]);
    ms /= 36;
  } while (ms > 0);
  return "probe" + digits;
}

inline const std::string kProbeDoc = R"({"pellamvault":1,"proposal":{"probe":true}})";

// A relay on a fresh store in a private folder, and a client for it.
struct RelayRig {
  explicit RelayRig(std::vector<std::string> extra = {}) : relay(args(extra)) {}

  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> out{"--listen", "127.0.0.1:0", "--db", db().string()};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
  std::filesystem::path db() const { return dir.path() / "relay.db"; }

  HttpAnswer push(const std::string& mailbox, const std::string& id, const std::string& doc) {
    return http.postJson(
        relay.url() + "/mailbox/" + mailbox + "/" + proposalKeyOf(id) + "/" + envelopeHashOf(doc),
        doc);
  }
  std::vector<std::string> pull(const std::string& mailbox) {
    const auto answer = http.get(relay.url() + "/mailbox/" + mailbox);
    if (answer.status != 200) throw std::runtime_error("pull answered " + answer.body);
    return nlohmann::json::parse(answer.body).at("envelopes").get<std::vector<std::string>>();
  }

  TempDir dir;
  RelayProcess relay;
  HttpClient http;
};

}  // namespace pv::test
