/*
 * Starts a local EVM node as a child process and gives a test its endpoints, token addresses and a
 * JSON-RPC channel for staging. The constructor reads the node's ready message, takes the ports
 * from it and then points the host names at them. One index ties a name, a port and a label
 * together throughout.
 */
#include "tests/support/evm_node.hpp"

#include <stdexcept>

namespace pv::test {

namespace {

// Paired by index with ports_, honest ones first and the liar last, so ports_ may hold at most
// four entries.
const char* kNames[] = {"evm-a.rpc.test", "evm-b.rpc.test", "evm-c.rpc.test", "evm-d.rpc.test"};

}  // namespace

EvmNode::EvmNode(EvmNodeOptions options) {
  std::vector<std::string> args = {"--chain-id", std::to_string(options.chainId)};
  for (const auto& a : options.fund) {
    args.push_back("--fund");
    args.push_back(a);
  }
  process_ = std::make_unique<PeerProcess>("tools/chains/evm/evm-node.mjs", args);
  const auto& ready = process_->ready();
  chainId_ = ready.at("chainId").get<std::uint64_t>();
  for (const auto& p : ready.at("honest")) ports_.push_back(p.get<int>());
  ports_.push_back(ready.at("liar").get<int>());
  for (const auto& [symbol, address] : ready.at("tokens").items())
    tokens_[symbol] = address.get<std::string>();
  // Comes after ports_ is filled, because names() reads it.
  network_ = std::make_unique<TestNetwork>(names());
}

std::vector<std::pair<std::string, int>> EvmNode::names() const {
  std::vector<std::pair<std::string, int>> mapping;
  for (std::size_t i = 0; i < ports_.size(); ++i) mapping.emplace_back(kNames[i], ports_[i]);
  return mapping;
}

EvmNode::~EvmNode() = default;

std::string EvmNode::url(std::size_t i) const {
  return "https://" + std::string(kNames[i]) + ":" + std::to_string(ports_.at(i)) + "/";
}

std::vector<domain::Endpoint> EvmNode::endpoints(bool withLiar) const {
  std::vector<domain::Endpoint> out;
  const std::size_t count = withLiar ? 4 : 3;
  // Index 1, for example, gives evm-b.rpc.test labelled Node B; index 3 is the liar.
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({url(i), std::string("Node ") + char('A' + i), std::nullopt});
  return out;
}

nlohmann::json EvmNode::rpc(const std::string& method, nlohmann::json params) {
  const auto reply = postToPeer(
      kNames[0], ports_.at(0), "/",
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
  if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
  // A reply with no result member becomes a JSON null.
  return reply.value("result", nlohmann::json());
}

std::string EvmNode::nodeAccount() {
  return rpc("eth_accounts").at(0).get<std::string>();
}

nlohmann::json EvmNode::sendFromNodeAccount(const std::string& to, const std::string& dataHex,
                                            const std::string& valueHex) {
  // The send answers with the transaction hash, which is then looked up once, without polling.
  const auto hash = rpc("eth_sendTransaction",
                        nlohmann::json::array({{{"from", nodeAccount()},
                                                {"to", to},
                                                {"data", dataHex},
                                                {"value", valueHex}}}));
  return rpc("eth_getTransactionReceipt", nlohmann::json::array({hash}));
}

}  // namespace pv::test
