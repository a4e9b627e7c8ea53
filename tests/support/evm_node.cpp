#include "tests/support/evm_node.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#ifndef PV_SOURCE_DIR
#error "PV_SOURCE_DIR names the checkout"
#endif

namespace pv::test {

namespace {

const char* kNames[] = {"evm-a.rpc.test", "evm-b.rpc.test", "evm-c.rpc.test", "evm-d.rpc.test"};

std::string readReadyLine(int fd, int pid) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) throw std::runtime_error("the EVM test node did not start in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      int status = 0;
      ::waitpid(pid, &status, WNOHANG);
      throw std::runtime_error("the EVM test node exited before it was ready");
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

EvmNode::EvmNode(EvmNodeOptions options) {
  const std::string script = std::string(PV_SOURCE_DIR) + "/tools/chains/evm/evm-node.mjs";
  const auto [cert, key] = HttpsTestServer::leafFiles();
  std::vector<std::string> args = {"node", script, "--cert", cert.string(), "--key", key.string(),
                                   "--chain-id", std::to_string(options.chainId)};
  for (const auto& a : options.fund) {
    args.push_back("--fund");
    args.push_back(a);
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("node", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  std::string line;
  try {
    line = readReadyLine(out[0], pid_);
  } catch (...) {
    ::close(out[0]);
    this->~EvmNode();
    throw;
  }
  ::close(out[0]);
  const auto ready = nlohmann::json::parse(line);
  chainId_ = ready.at("chainId").get<std::uint64_t>();
  for (const auto& p : ready.at("honest")) ports_.push_back(p.get<int>());
  ports_.push_back(ready.at("liar").get<int>());
  for (const auto& [symbol, address] : ready.at("tokens").items())
    tokens_[symbol] = address.get<std::string>();
  std::vector<std::pair<std::string, int>> mapping;
  for (std::size_t i = 0; i < ports_.size(); ++i) mapping.emplace_back(kNames[i], ports_[i]);
  network_ = std::make_unique<TestNetwork>(mapping);
}

EvmNode::~EvmNode() {
  network_.reset();
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string EvmNode::url(std::size_t i) const {
  return "https://" + std::string(kNames[i]) + ":" + std::to_string(ports_.at(i)) + "/";
}

std::vector<domain::Endpoint> EvmNode::endpoints(bool withLiar) const {
  std::vector<domain::Endpoint> out;
  const std::size_t count = withLiar ? 4 : 3;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({url(i), std::string("Node ") + char('A' + i), std::nullopt});
  return out;
}

nlohmann::json EvmNode::rpc(const std::string& method, nlohmann::json params) {
  CURL* curl = ::curl_easy_init();
  const std::string body =
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump();
  const std::string resolve =
      std::string(kNames[0]) + ":" + std::to_string(ports_.at(0)) + ":127.0.0.1";
  curl_slist* resolves = ::curl_slist_append(nullptr, resolve.c_str());
  curl_slist* headers = ::curl_slist_append(nullptr, "Content-Type: application/json");
  std::string answer;
  const std::string target = url(0);
  ::curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  ::curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
  ::curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  ::curl_easy_setopt(curl, CURLOPT_CAINFO, HttpsTestServer::caFile().c_str());
  ::curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  ::curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  ::curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  ::curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const CURLcode rc = ::curl_easy_perform(curl);
  ::curl_slist_free_all(resolves);
  ::curl_slist_free_all(headers);
  ::curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(method + ": " + ::curl_easy_strerror(rc));
  const auto reply = nlohmann::json::parse(answer);
  if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
  return reply.value("result", nlohmann::json());
}

std::string EvmNode::nodeAccount() {
  return rpc("eth_accounts").at(0).get<std::string>();
}

nlohmann::json EvmNode::sendFromNodeAccount(const std::string& to, const std::string& dataHex,
                                            const std::string& valueHex) {
  const auto hash = rpc("eth_sendTransaction",
                        nlohmann::json::array({{{"from", nodeAccount()},
                                                {"to", to},
                                                {"data", dataHex},
                                                {"value", valueHex}}}));
  return rpc("eth_getTransactionReceipt", nlohmann::json::array({hash}));
}

}  // namespace pv::test
