#pragma once
// Local HTTPS servers for network tests: a throwaway CA made once per test process (only tests
// and dev builds can be told to trust it), a leaf for *.rpc.test and a set of IP literals, and a
// tiny HTTP/1.1 server on 127.0.0.1 that records every request with its headers in wire order.
//
// Dev builds read PV_EXTRA_CA_FILE (the CA to trust instead of the system's) and PV_RESOLVE
// ("host:port:127.0.0.1,…", names dialled on loopback); TestNetwork sets both for a test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pv::test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  // The first header of that name (any letter case), or none.
  std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering: a slow or hung endpoint

  static HttpResponse json(std::string body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body), {}};
  }
};

class HttpsTestServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit HttpsTestServer(Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  std::vector<HttpRequest> requests() const;
  int connections() const { return connections_.load(); }
  void setHandler(Handler handler);

  // The PEM file of the process's throwaway CA.
  static const std::filesystem::path& caFile();
  // The certificate and key every server presents, as PEM files: for peers that serve TLS
  // themselves.
  static std::pair<std::filesystem::path, std::filesystem::path> leafFiles();

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
  std::shared_ptr<void> ctx_;  // SSL_CTX
  std::condition_variable wake_;
  std::vector<int> open_;
};

// Sets PV_EXTRA_CA_FILE and PV_RESOLVE for the life of the object; `names` are dialled on
// loopback at their port ("evm.rpc.test" → 127.0.0.1:<port>).
class TestNetwork {
 public:
  explicit TestNetwork(const std::vector<std::pair<std::string, int>>& names);
  ~TestNetwork();

 private:
  std::optional<std::string> oldCa_, oldResolve_;
};

}  // namespace pv::test
