#pragma once
// The relay's HTTP service:
//   GET  /health                                   {"service":"pellamvault-relay","version":…}
//   POST /mailbox/{mailbox}/{proposalKey}/{hash}   store one document, byte for byte
//   GET  /mailbox/{mailbox}                        {"envelopes":[every stored text, oldest first]}
// Refusals are 4xx with {"error":"…"}. Plain HTTP is served only on a loopback address, for a
// reverse proxy on the same machine; anywhere else the relay needs its own certificate.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "relay/relay_limits.hpp"
#include "relay/relay_store.hpp"

namespace httplib {
class Server;
}

namespace pv::relay {

struct RelayConfig {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port, see RelayServer::port()
  std::filesystem::path database;
  // PEM files; both or neither.
  std::optional<std::filesystem::path> tlsCertificate;
  std::optional<std::filesystem::path> tlsKey;
  RelayLimits limits;
  unsigned threads = 64;  // connections served at once
  std::chrono::milliseconds sweepInterval{std::chrono::minutes(10)};
  std::function<TimePoint()> clock;                 // the system clock when empty
  std::function<void(const std::string&)> logLine;  // standard error when empty
};

class RelayServer {
 public:
  // Opens the store, sweeps it once and binds; throws pv::Error with a text for the operator.
  explicit RelayServer(RelayConfig config);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  int port() const { return port_; }
  // Serves until stop(); requests in flight then finish before it returns.
  void run();
  // From any thread, also before run() started; run() then returns at once.
  void stop();

 private:
  class Handlers;
  TimePoint now() const;
  void log(const std::string& line);
  void sweep();
  void sweepLoop();

  RelayConfig config_;
  std::unique_ptr<RelayStore> store_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::mutex logMutex_;

  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  bool stopRequested_ = false;
  std::atomic<bool> listening_{false};
};

}  // namespace pv::relay
