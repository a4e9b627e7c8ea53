/*
 * Serves HTTPS on loopback with certificates made at run time, and points the process environment
 * at them. The first use of authority() creates a CA, a leaf certificate and their PEM files,
 * which all servers then share. Each server has an accept thread that starts one worker per
 * connection; a worker does the TLS handshake, parses one request, records it, calls the handler
 * and answers. mutex_ guards the request list, the handler and the open sockets, and stopping_
 * tells the threads to end.
 */
#include "tests/support/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pv::test {
namespace {

// Every literal the host rule is tested with: allowed ones must really connect, and refused ones
// would, too, if the rule ever let them through.
constexpr const char* kAltNames =
    "DNS:rpc.test,DNS:*.rpc.test,DNS:localhost,IP:127.0.0.1,IP:::1,IP:8.8.8.8,IP:11.0.0.1,"
    "IP:172.15.0.1,IP:172.32.0.1,IP:192.169.0.1,IP:10.255.0.1,IP:172.16.0.1,"
    "IP:172.31.255.255,IP:192.168.1.1,IP:169.254.169.254,IP:0.0.0.0";

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The context names issuer and subject so that values such as hash and keyid can be computed from
// their keys.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer the certificate names itself as issuer and is signed with its own key, which
// makes the CA; otherwise it becomes a server leaf. The caller owns the result.
X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* self = issuer ? issuer : cert;
  if (!issuer) {
    addExt(cert, self, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, self, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The leaf's keyid extension copies this identifier from its issuer, so the CA must carry it.
    addExt(cert, self, NID_subject_key_identifier, "hash");
  } else {
    addExt(cert, self, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, self, NID_key_usage, "critical,digitalSignature");
    addExt(cert, self, NID_ext_key_usage, "serverAuth");
    addExt(cert, self, NID_subject_alt_name, kAltNames);
    addExt(cert, self, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

struct Authority {
  std::filesystem::path dir;
  std::filesystem::path caFile;
  std::filesystem::path leafFile, leafKeyFile;  // for test peers that serve TLS themselves
  X509* leaf = nullptr;
  EVP_PKEY* leafKey = nullptr;

  Authority() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pv-test-ca-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
    check(::mkdtemp(tmpl.data()) != nullptr, "temp folder");
    dir = tmpl;
    EVP_PKEY* caKey = newKey();
    X509* ca = newCert(caKey, "pellam throwaway test CA", nullptr, nullptr, 1);
    leafKey = newKey();
    leaf = newCert(leafKey, "rpc.test", ca, caKey, 2);
    caFile = dir / "ca.pem";
    FILE* f = std::fopen(caFile.c_str(), "w");
    check(f != nullptr, "writing the CA");
    PEM_write_X509(f, ca);
    std::fclose(f);
    leafFile = dir / "leaf.pem";
    f = std::fopen(leafFile.c_str(), "w");
    check(f != nullptr, "writing the leaf");
    PEM_write_X509(f, leaf);
    std::fclose(f);
    leafKeyFile = dir / "leaf-key.pem";
    f = std::fopen(leafKeyFile.c_str(), "w");
    check(f != nullptr, "writing the leaf key");
    ::fchmod(::fileno(f), 0600);
    // Written without a passphrase, and after the mode is narrowed to 0600, so the key is not in
    // the file under wider permissions.
    PEM_write_PrivateKey(f, leafKey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(ca);
    EVP_PKEY_free(caKey);  // nothing can be signed with it after this
  }
  ~Authority() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Authority& authority() {
  // Built on the first call, once even with several threads, and its folder is removed at normal
  // process exit.
  static Authority a;
  return a;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool readSome(SSL* ssl, std::string& into) {
  char buf[8192];
  const int n = SSL_read(ssl, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool writeAll(SSL* ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

const std::filesystem::path& HttpsTestServer::caFile() {
  return authority().caFile;
}

std::pair<std::filesystem::path, std::filesystem::path> HttpsTestServer::leafFiles() {
  return {authority().leafFile, authority().leafKeyFile};
}

HttpsTestServer::HttpsTestServer(Handler handler) : handler_(std::move(handler)) {
  auto& a = authority();
  std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test process
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "TLS context");
  ctx_ = std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
  check(SSL_CTX_use_certificate(ctx, a.leaf) == 1 && SSL_CTX_use_PrivateKey(ctx, a.leafKey) == 1,
        "server certificate");

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listenFd_ >= 0, "socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(listenFd_, 64) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
  // Set before the sockets are shut down, so that a failing accept ends the loop instead of being
  // retried.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  {
    // Taking mutex_ between setting stopping_ and notifying also means a worker about to wait in
    // serve() cannot miss the wake-up. Sockets are shut down, not closed, since each worker closes
    // its own.
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  // The acceptor is joined first: it adds to workers_, and it uses listenFd_ until it returns.
  acceptor_.join();
  ::close(listenFd_);
  for (auto& w : workers_) w.join();
}

std::vector<HttpRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpsTestServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpsTestServer::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Counted before the handshake, so a client that rejects the certificate shows in
    // connections() but not in requests().
    ++connections_;
    std::lock_guard lock(mutex_);
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsTestServer::serve(int fd) {
  // A client that sends nothing for 10 seconds makes the read fail, which ends the worker.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_.get()));
  SSL_set_fd(ssl, fd);
  // Takes mutex_, so it must not be called with that lock held. The descriptor leaves open_ and is
  // closed under one lock, so the destructor cannot shut down a number already reused.
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return finish();

  std::string data;
  std::size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
    if (!readSome(ssl, data)) return finish();
  HttpRequest req;
  std::size_t lineEnd = data.find("\r\n");
  const std::string requestLine = data.substr(0, lineEnd);
  // For GET /a HTTP/1.1 the spaces are at 3 and 6, so the method is the first 3 characters and the
  // target the 2 from position 4.
  const auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = lineEnd + 2;
  while (pos < headEnd) {
    // The last header ends at headEnd, so pos becomes headEnd + 2 and the loop stops.
    const auto end = data.find("\r\n", pos);
    const std::string line = data.substr(pos, end - pos);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    // A blank value gives npos here, which erases it whole.
    value.erase(0, value.find_first_not_of(" \t"));
    req.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  const std::size_t length = std::stoul(req.header("content-length").value_or("0"));
  std::string body = data.substr(headEnd + 4);
  while (body.size() < length)
    if (!readSome(ssl, body)) return finish();
  req.body = body.substr(0, length);

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    // Copied so that it runs without the lock: it may call requests() or setHandler(), and other
    // connections are not held up.
    handler = handler_;
  }
  HttpResponse res = handler(req);
  if (res.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // Gives up mutex_ while waiting, and ends early when the server is destroyed.
    wake_.wait_for(lock, res.delay, [this] { return stopping_.load(); });
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " Status\r\n";
  for (const auto& [n, v] : res.headers) out += n + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += res.body;
  if (!stopping_) writeAll(ssl, out);
  finish();
}

TestNetwork::TestNetwork(const std::vector<std::pair<std::string, int>>& names) {
  // An unset variable leaves the optional empty, so the destructor unsets it again rather than
  // setting it to an empty string.
  if (const char* v = std::getenv("PV_EXTRA_CA_FILE")) oldCa_ = v;
  if (const char* v = std::getenv("PV_RESOLVE")) oldResolve_ = v;
  std::string resolve;
  for (const auto& [name, port] : names) {
    if (!resolve.empty()) resolve += ',';
    // A pair of evm-a.rpc.test and 8545 becomes evm-a.rpc.test:8545:127.0.0.1.
    resolve += name + ":" + std::to_string(port) + ":127.0.0.1";
  }
  ::setenv("PV_EXTRA_CA_FILE", HttpsTestServer::caFile().c_str(), 1);
  ::setenv("PV_RESOLVE", resolve.c_str(), 1);
}

TestNetwork::~TestNetwork() {
  if (oldCa_)
    ::setenv("PV_EXTRA_CA_FILE", oldCa_->c_str(), 1);
  else
    ::unsetenv("PV_EXTRA_CA_FILE");
  if (oldResolve_)
    ::setenv("PV_RESOLVE", oldResolve_->c_str(), 1);
  else
    ::unsetenv("PV_RESOLVE");
}

}  // namespace pv::test
