/*
 * Starts the node script as a child process, takes its ports and token addresses from the ready
 * message, and maps fixed host names to those ports. An index means the same endpoint in kNames,
 * ports_ and endpoints(), so the order in which ports_ is filled matters. Funding and other posts
 * go to index 0, an honest endpoint.
 */
#include "tests/support/tron_node.hpp"

namespace pv::test {

namespace {

const char* kNames[] = {"tron-a.rpc.test", "tron-b.rpc.test", "tron-c.rpc.test",
                        "tron-d.rpc.test"};

}  // namespace

TronNode::TronNode(TronNodeOptions options) {
  std::vector<std::string> args = {"--network", options.network};
  for (const auto& a : options.fund) {
    args.push_back("--fund");
    args.push_back(a);
  }
  process_ = std::make_unique<PeerProcess>("tools/chains/tron/tron-node.mjs", args);
  const auto& ready = process_->ready();
  for (const auto& p : ready.at("honest")) ports_.push_back(p.get<int>());
  // Appended after the honest ports, so that endpoints() can leave the liar out by stopping at
  // three.
  ports_.push_back(ready.at("liar").get<int>());
  for (const auto& [symbol, address] : ready.at("tokens").items())
    tokens_[symbol] = address.get<std::string>();
  // Must come last, since names() pairs the host names with ports_ as filled so far.
  network_ = std::make_unique<TestNetwork>(names());
}

std::vector<std::pair<std::string, int>> TronNode::names() const {
  std::vector<std::pair<std::string, int>> mapping;
  for (std::size_t i = 0; i < ports_.size(); ++i) mapping.emplace_back(kNames[i], ports_[i]);
  return mapping;
}

TronNode::~TronNode() = default;

std::vector<domain::Endpoint> TronNode::endpoints(bool withLiar) const {
  std::vector<domain::Endpoint> out;
  const std::size_t count = withLiar ? 4 : 3;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({"https://" + std::string(kNames[i]) + ":" + std::to_string(ports_.at(i)),
                   std::string("Node ") + char('A' + i), std::nullopt});
  return out;
}

nlohmann::json TronNode::post(const std::string& path, const nlohmann::json& body) {
  return postToPeer(kNames[0], ports_.at(0), "/" + path, body);
}

void TronNode::fund(const std::string& address, long long sun, long long tokenRaw) {
  post("admin/fund", {{"address", address}, {"trx_sun", sun}, {"token_raw", tokenRaw}});
}

}  // namespace pv::test
