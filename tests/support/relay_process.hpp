#pragma once
// The relay server (relay/) as its own process for a test, and a small libcurl client for it:
// the way an installation of the app reaches a relay.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pv::test {

class RelayProcess {
 public:
  // Starts pellamvault-relay with `args` and waits for its "listening on HOST:PORT" line. Throws
  // std::runtime_error with what it wrote to standard error when it exits first.
  explicit RelayProcess(std::vector<std::string> args);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:PORT, or https:// for a relay started with a certificate.
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits; the exit code, or 128 + the signal that ended it.
  int stop();
  // What it wrote to standard error so far.
  std::string log() const;

  struct Exit {
    int code;
    std::string out, err;
  };
  // Runs the relay to its own end (a refused command line, --help).
  static Exit runToExit(std::vector<std::string> args);
  static std::string executable();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_;
  std::filesystem::path logFile_;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;
};

// One connection kept across requests, as a client's would be.
class HttpClient {
 public:
  // `caFile`: the CA to trust for https (none: plain http only).
  explicit HttpClient(std::filesystem::path caFile = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `headers` as "Name: value"; "Content-Type:" with no value sends none at all. A body without
  // any content type header goes out as libcurl sends it by default (form-urlencoded). Throws
  // std::runtime_error on a transport failure.
  HttpAnswer request(const std::string& method, const std::string& url,
                     const std::optional<std::string>& body = std::nullopt,
                     const std::vector<std::string>& headers = {});
  HttpAnswer get(const std::string& url) { return request("GET", url); }
  HttpAnswer postJson(const std::string& url, const std::string& body) {
    return request("POST", url, body, {"Content-Type: application/json"});
  }

 private:
  void* curl_;
  std::filesystem::path caFile_;
};

}  // namespace pv::test
