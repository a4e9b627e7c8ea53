/*
 * Starts the relay executable as a child process and sends HTTP requests with libcurl. spawn()
 * underlies both ways of running it: the constructor waits for the listening line and leaves the
 * relay running, while runToExit() gathers its output until it ends by itself. Standard error goes
 * to a temporary file instead of a pipe, so it can be read at any moment and needs no draining.
 * HttpClient is separate from the process and keeps one curl handle for its lifetime.
 */
#include "tests/support/relay_process.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.hpp"

#ifndef PV_RELAY_BIN
#error "PV_RELAY_BIN names the relay executable"
#endif

namespace pv::test {
namespace {

std::filesystem::path newLogFile() {
  std::string name = (std::filesystem::temp_directory_path() / "pv-relay-log-XXXXXX").string();
  // mkstemp replaces the X characters in place and creates the file. Only the name is kept,
  // because spawn() opens the file again by path.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  return name;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Forks the relay with standard output on a pipe (returned) and standard error into `log`.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log, int& stdoutFd) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // There is no O_CREAT, so the log must already exist; newLogFile() has made it.
    const int err = ::open(log.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    // argv holds pointers into these strings, so they have to stay alive and unmoved until execv.
    // The executable comes first because it is both the path to run and argv[0].
    std::vector<std::string> all{RelayProcess::executable()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The caller now owns this descriptor and has to close it. The parent's copy of the write end is
  // already closed, so a read reports end of file once the child is gone.
  stdoutFd = out[0];
  return pid;
}

// An exit with code 3 gives 3, and a death by SIGTERM, signal 15, gives 143. A relay that catches
// SIGTERM and exits normally gives its own code.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t n, void* out) {
  const std::string_view line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = trimAsciiSpace(line.substr(colon + 1));
    static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(
        std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

}  // namespace

std::string RelayProcess::executable() {
  return PV_RELAY_BIN;
}

RelayProcess::RelayProcess(std::vector<std::string> args) : logFile_(newLogFile()) {
  const bool tls = std::find(args.begin(), args.end(), "--tls-cert") != args.end();
  int fd = -1;
  pid_ = spawn(args, logFile_, fd);
  // Always throws, so the loop below does not go on after calling it. stop() comes before log()
  // because it waits for the relay to end, and the message then holds everything written to
  // standard error.
  const auto fail = [&](const std::string& why) {
    ::close(fd);
    stop();
    throw std::runtime_error("the relay " + why + ": " + log());
  };
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) fail("did not start in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) fail("exited before it listened");
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::string prefix = "listening on ";
  // The last colon is the one before the port, so a host with colons of its own works: "listening
  // on [::1]:8080" gives 8080. stoi stops at the newline.
  const auto colon = line.rfind(':');
  if (!line.starts_with(prefix) || colon == std::string::npos) {
    stop();
    throw std::runtime_error("unexpected first line from the relay: " + line);
  }
  port_ = std::stoi(line.substr(colon + 1));
  url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

RelayProcess::~RelayProcess() {
  stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove(logFile_, ec);
}

// Returns -1 when the relay has already been stopped, so the exit code is available from the first
// call only. The destructor can therefore follow an explicit stop().
int RelayProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return exitCode(status);
}

std::string RelayProcess::log() const {
  return readFile(logFile_);
}

RelayProcess::Exit RelayProcess::runToExit(std::vector<std::string> args) {
  const auto log = newLogFile();
  int fd = -1;
  const pid_t pid = spawn(args, log, fd);
  Exit exit;
  char buf[4096];
  // Output is read to its end before waitpid: waiting first would hang if the relay filled the
  // pipe and blocked on writing. There is no time limit, so the arguments must be ones that make
  // the relay exit.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    exit.out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  exit.code = exitCode(status);
  exit.err = readFile(log);
  std::filesystem::remove(log);
  return exit;
}

std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  // With repeated headers the first one received wins; the others remain in `headers`.
  for (const auto& [k, v] : headers)
    if (equalsIgnoringAsciiCase(k, name)) return v;
  return std::nullopt;
}

HttpClient::HttpClient(std::filesystem::path caFile)
    : curl_(::curl_easy_init()), caFile_(std::move(caFile)) {
  if (!curl_) throw std::runtime_error("curl_easy_init");
}

HttpClient::~HttpClient() {
  ::curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpAnswer HttpClient::request(const std::string& method, const std::string& url,
                               const std::optional<std::string>& body,
                               const std::vector<std::string>& headers) {
  // The reset drops the options of the previous request, such as its body or NOBODY, but keeps
  // open connections, so the next request can reuse one.
  auto* curl = static_cast<CURL*>(curl_);
  ::curl_easy_reset(curl);
  HttpAnswer answer;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = ::curl_slist_append(list, h.c_str());
  ::curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without NOBODY libcurl would wait for the body that a HEAD answer announces but does not
  // carry.
  if (method == "HEAD") ::curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // The explicit size lets a body contain zero bytes. libcurl reads from the caller's string
  // during the transfer without copying it.
  if (body) {
    ::curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    ::curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  ::curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (!caFile_.empty()) ::curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  ::curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  ::curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  ::curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  ::curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  ::curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  ::curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = ::curl_easy_perform(curl);
  ::curl_slist_free_all(list);
  // Only transport failures throw. An HTTP error such as 404 is a normal answer with that status.
  if (rc != CURLE_OK)
    throw std::runtime_error(method + " " + url + ": " + ::curl_easy_strerror(rc));
  ::curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace pv::test
