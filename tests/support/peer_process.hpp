#pragma once
// A test peer from tools/chains/: one Node process started for a test and stopped by its own
// pid (or by its stdin closing, should the test die first), and plain HTTPS posts to it through
// the throwaway CA for staging what the test needs on chain.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pv::test {

class PeerProcess {
 public:
  // `script` is relative to the checkout. Waits for the one JSON line the peer prints when ready.
  PeerProcess(const std::string& script, std::vector<std::string> args);

  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const nlohmann::json& ready() const { return ready_; }

 private:
  void start(std::vector<std::string> argv);
  void stop();

  int pid_ = -1;
  int stdinFd_ = -1;
  std::string line_;
  nlohmann::json ready_;
};

// POSTs `body` to https://<name>:<port><path> with the name dialled on loopback; the answer
// parsed as JSON. Throws std::runtime_error on a transport failure or a non-JSON answer.
nlohmann::json postToPeer(const std::string& name, int port, const std::string& path,
                          const nlohmann::json& body);

}  // namespace pv::test
