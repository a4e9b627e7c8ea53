/*
 * Runs a Node script as a child process: its stdin is a pipe held open while the child is wanted,
 * and its stdout carries one line of JSON once it is ready. The constructor builds the command
 * line, start() forks and waits for that line, and the constructor then parses it into the value
 * ready() returns. stop() serves both the destructor and the failure paths after the fork.
 * postToPeer() uses no process object, just a name and a port on loopback.
 */
#include "tests/support/peer_process.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/https_test_server.hpp"

#ifndef PV_SOURCE_DIR
#error "PV_SOURCE_DIR names the checkout"
#endif

namespace pv::test {

namespace {

std::string readReadyLine(int fd) {
  std::string line;
  // The limit covers the whole wait: each pass polls only for what is left of it, so output that
  // trickles in without a newline cannot extend it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) throw std::runtime_error("the test peer did not start in time");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time decides
    // whether to give up.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is end of file: the child closed its stdout before finishing a line, as happens when
    // execvp fails and it leaves with 127.
    if (n <= 0) throw std::runtime_error("the test peer exited before it was ready");
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& script, std::vector<std::string> args) {
  const auto [cert, key] = HttpsTestServer::leafFiles();
  args.insert(args.begin(), {"node", std::string(PV_SOURCE_DIR) + "/" + script, "--cert",
                             cert.string(), "--key", key.string()});
  start(std::move(args));
  try {
    ready_ = nlohmann::json::parse(line_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped here.
    stop();
    throw;
  }
}

void PeerProcess::start(std::vector<std::string> args) {
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies on 0
  // and 1 survive. Otherwise the child would inherit the write end of its own stdin and never see
  // it close when this process dies.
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
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  try {
    line_ = readReadyLine(out[0]);
  } catch (...) {
    ::close(out[0]);
    stop();
    throw;
  }
  ::close(out[0]);
}

PeerProcess::~PeerProcess() {
  stop();
}

// Closing stdin and SIGTERM both tell the child to end, then waitpid blocks until it has.
// Resetting both fields to -1 makes a second call do nothing.
void PeerProcess::stop() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

nlohmann::json postToPeer(const std::string& name, int port, const std::string& path,
                          const nlohmann::json& body) {
  CURL* curl = ::curl_easy_init();
  // libcurl does not copy CURLOPT_POSTFIELDS, so this string must live until the transfer is over.
  const std::string text = body.dump();
  const std::string resolve = name + ":" + std::to_string(port) + ":127.0.0.1";
  const std::string url = "https://" + name + ":" + std::to_string(port) + path;
  curl_slist* resolves = ::curl_slist_append(nullptr, resolve.c_str());
  curl_slist* headers = ::curl_slist_append(nullptr, "Content-Type: application/json");
  std::string answer;
  ::curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
  ::curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  ::curl_easy_setopt(curl, CURLOPT_CAINFO, HttpsTestServer::caFile().c_str());
  ::curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  ::curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  ::curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  ::curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const CURLcode rc = ::curl_easy_perform(curl);
  ::curl_slist_free_all(resolves);
  ::curl_slist_free_all(headers);
  ::curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(url + ": " + ::curl_easy_strerror(rc));
  return nlohmann::json::parse(answer);
}

}  // namespace pv::test
