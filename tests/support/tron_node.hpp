#pragma once
// The TRON test node of tools/chains/tron for one test: accounts with permissions, TRX, one
// TRC-20, signature and permission checks on broadcast; three honest HTTPS endpoints over one
// state and one that lies about accounts and contract reads.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/domain/networks.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/peer_process.hpp"

namespace pv::test {

struct TronNodeOptions {
  std::string network = "nile";
  std::vector<std::string> fund;  // addresses given 10,000 TRX and 1,000,000 of the token
};

class TronNode {
 public:
  explicit TronNode(TronNodeOptions options = {});
  ~TronNode();
  TronNode(const TronNode&) = delete;
  TronNode& operator=(const TronNode&) = delete;

  // tron-a/b/c.rpc.test, optionally with the liar (tron-d) last.
  std::vector<domain::Endpoint> endpoints(bool withLiar = false) const;
  const std::map<std::string, std::string>& tokens() const { return tokens_; }
  // The host names dialled on loopback and their ports, for a test that adds a name of its own.
  std::vector<std::pair<std::string, int>> names() const;

  // A POST to the first honest endpoint ("wallet/getnowblock", "admin/fund", …).
  nlohmann::json post(const std::string& path, const nlohmann::json& body = nlohmann::json::object());
  void fund(const std::string& address, long long sun, long long tokenRaw = 0);

 private:
  std::unique_ptr<PeerProcess> process_;
  std::vector<int> ports_;  // honest…, liar
  std::map<std::string, std::string> tokens_;
  std::unique_ptr<TestNetwork> network_;
};

}  // namespace pv::test
