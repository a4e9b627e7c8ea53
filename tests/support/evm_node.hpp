#pragma once
// The local EVM of tools/chains/evm for one test: hardhat with the real Safe v1.4.1 contracts and
// the 6-decimal test stablecoins, behind three honest HTTPS endpoints and one that lies about a
// Safe's owners, threshold and nonce. Started by the constructor, stopped by its own pid.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/domain/networks.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/peer_process.hpp"

namespace pv::test {

struct EvmNodeOptions {
  std::uint64_t chainId = 11155111;
  std::vector<std::string> fund;  // addresses given 100 of the coin and 1,000,000 of each token
};

class EvmNode {
 public:
  explicit EvmNode(EvmNodeOptions options = {});
  ~EvmNode();
  EvmNode(const EvmNode&) = delete;
  EvmNode& operator=(const EvmNode&) = delete;

  std::uint64_t chainId() const { return chainId_; }
  // The three honest endpoints (evm-a/b/c.rpc.test), optionally with the liar (evm-d) last.
  std::vector<domain::Endpoint> endpoints(bool withLiar = false) const;
  // The test stablecoins by symbol ("USDC", "USDT").
  const std::map<std::string, std::string>& tokens() const { return tokens_; }
  // The host names dialled on loopback and their ports, for a test that adds a name of its own.
  std::vector<std::pair<std::string, int>> names() const;

  // A JSON-RPC call straight to an honest endpoint, for staging (balances, mints, blocks):
  // the result, or a thrown std::runtime_error with the node's error.
  nlohmann::json rpc(const std::string& method, nlohmann::json params = nlohmann::json::array());
  // Sends from one of the node's unlocked accounts and waits for the receipt.
  nlohmann::json sendFromNodeAccount(const std::string& to, const std::string& dataHex,
                                     const std::string& valueHex = "0x0");
  std::string nodeAccount();

 private:
  std::string url(std::size_t i) const;

  std::unique_ptr<PeerProcess> process_;
  std::uint64_t chainId_ = 0;
  std::vector<int> ports_;  // honest…, liar
  std::map<std::string, std::string> tokens_;
  std::unique_ptr<TestNetwork> network_;
};

}  // namespace pv::test
