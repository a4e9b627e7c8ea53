#pragma once
// The Solana test node of tools/chains/solana for one test: System, SPL Token and Associated
// Token Account programs, the Squads v4 program emulated over the SDK's own account codecs,
// signature and blockhash checks on every transaction; three honest HTTPS endpoints over one
// state and one that lies about multisig accounts and balances.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/domain/networks.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/peer_process.hpp"

namespace pv::test {

class SolanaNode {
 public:
  explicit SolanaNode(std::string cluster = "devnet");
  ~SolanaNode();
  SolanaNode(const SolanaNode&) = delete;
  SolanaNode& operator=(const SolanaNode&) = delete;

  // sol-a/b/c.rpc.test, optionally with the liar (sol-d) last.
  std::vector<domain::Endpoint> endpoints(bool withLiar = false) const;
  const std::map<std::string, std::string>& tokens() const { return tokens_; }

  // A JSON-RPC call to the first honest endpoint: the result, or std::runtime_error.
  nlohmann::json rpc(const std::string& method, nlohmann::json params = nlohmann::json::array());
  void airdrop(const std::string& address, unsigned long long lamports);

 private:
  std::unique_ptr<PeerProcess> process_;
  std::vector<int> ports_;
  std::map<std::string, std::string> tokens_;
  std::unique_ptr<TestNetwork> network_;
};

}  // namespace pv::test
