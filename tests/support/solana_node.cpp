/*
 * Starts the node script as a peer process and turns the ports and token addresses in its ready
 * line into named endpoints. The position in `ports_` ties everything together: it selects the
 * host name, the label and the mapping given to TestNetwork. rpc() does not go through those
 * endpoints but posts straight to the first port.
 */
#include "tests/support/solana_node.hpp"

#include <stdexcept>

namespace pv::test {

namespace {

// Same order as `ports_`: the honest nodes first, the liar last.
const char* kNames[] = {"sol-a.rpc.test", "sol-b.rpc.test", "sol-c.rpc.test", "sol-d.rpc.test"};

}  // namespace

SolanaNode::SolanaNode(std::string cluster) {
  process_ = std::make_unique<PeerProcess>("tools/chains/solana/solana-node.mjs",
                                           std::vector<std::string>{"--cluster", cluster});
  const auto& ready = process_->ready();
  for (const auto& p : ready.at("honest")) ports_.push_back(p.get<int>());
  // Added after the honest ports so that it lands at index 3, which endpoints() counts on; that
  // takes exactly three honest ports.
  ports_.push_back(ready.at("liar").get<int>());
  for (const auto& [symbol, address] : ready.at("tokens").items())
    tokens_[symbol] = address.get<std::string>();
  std::vector<std::pair<std::string, int>> mapping;
  for (std::size_t i = 0; i < ports_.size(); ++i) mapping.emplace_back(kNames[i], ports_[i]);
  network_ = std::make_unique<TestNetwork>(mapping);
}

SolanaNode::~SolanaNode() = default;

std::vector<domain::Endpoint> SolanaNode::endpoints(bool withLiar) const {
  std::vector<domain::Endpoint> out;
  const std::size_t count = withLiar ? 4 : 3;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({"https://" + std::string(kNames[i]) + ":" + std::to_string(ports_.at(i)),
                   std::string("Node ") + char('A' + i), std::nullopt});
  return out;
}

nlohmann::json SolanaNode::rpc(const std::string& method, nlohmann::json params) {
  const auto reply = postToPeer(
      kNames[0], ports_.at(0), "/",
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
  // A JSON-RPC error arrives inside an ordinary answer, so it is turned into an exception here. An
  // answer with neither error nor result gives a null value.
  if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
  return reply.value("result", nlohmann::json());
}

void SolanaNode::airdrop(const std::string& address, unsigned long long lamports) {
  rpc("requestAirdrop", nlohmann::json::array({address, lamports}));
}

}  // namespace pv::test
