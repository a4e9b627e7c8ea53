#include "relay/relay_server.hpp"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.hpp"
#include "base/text.hpp"
#include "relay/listen_address.hpp"
#include "relay/routes.hpp"

namespace pv::relay {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What a worker thread knows of the request it serves, for the request's log line.
struct RequestTrace {
  steady_clock::time_point start;
  std::size_t received = 0;
  bool started = false;
};
thread_local RequestTrace tTrace;

void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& message) {
  answerJson(res, status, {{"error", message}});
}

std::string tooLargeText(std::size_t limit) {
  return "the document is larger than " + std::to_string(limit) + " bytes";
}

// For the refusals the HTTP layer makes before a handler runs.
std::string statusText(int status, std::size_t limit) {
  switch (status) {
    case 400:
      return "malformed request";
    case 404:
      return "no such resource";
    case 413:
      return tooLargeText(limit);
    case 414:
      return "the request target is too long";
    case 415:
      return "unsupported content encoding";
    case 500:
      return "internal error";
    default:
      return "request refused";
  }
}

// Only printable ASCII reaches the log: a decoded %0A in a path must not forge a line.
std::string loggable(std::string_view text) {
  constexpr std::size_t kMax = 200;
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= kMax) {
      out += "...";
      break;
    }
    if (c <= 0x20 || c >= 0x7f || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "-" : out;
}

std::string utcStamp() {
  const auto ms =
      duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::time_t seconds = ms / 1000;
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text) + fraction;
}

std::string openSslError() {
  const unsigned long code = ::ERR_get_error();
  ::ERR_clear_error();
  if (code == 0) return "unreadable";
  char text[256];
  ::ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct Body {
  std::string text;
  bool complete = true;  // all the client sent was read
  bool tooLarge = false;
};

// Keeps at most `limit` bytes. What comes past the limit is still read and dropped, up to a bound,
// so the client's connection stays in step for its next request.
Body readBody(const httplib::ContentReader& reader, httplib::Response& res, std::size_t limit) {
  Body body;
  const std::size_t drainBound = limit + 1024 * 1024;
  std::size_t received = 0;
  const bool read = reader([&](const char* data, std::size_t n) {
    received += n;
    if (received > limit) {
      if (!body.tooLarge) std::string().swap(body.text);
      body.tooLarge = true;
      return received <= drainBound;
    }
    body.text.append(data, n);
    return true;
  });
  tTrace.received = received;
  if (!read) {
    body.complete = false;
    if (res.status == 413) body.tooLarge = true;  // a declared length over the limit
  }
  return body;
}

}  // namespace

class RelayServer::Handlers {
 public:
  static void install(RelayServer& self);

 private:
  static void respond(RelayServer& self, const Route& route, httplib::Response& res);
  static void bodyRequest(RelayServer& self, const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader);
  static void push(RelayServer& self, const EnvelopeAddress& address, const std::string& text,
                   httplib::Response& res);
};

void RelayServer::Handlers::install(RelayServer& self) {
  auto& http = *self.http_;
  const auto limit = self.config_.limits.maxBodyBytes;

  http.set_pre_routing_handler([&self](const httplib::Request& req, httplib::Response& res) {
    tTrace = {steady_clock::now(), 0, true};
    // The HTTP layer has no handler table for these; answer them here, as for any other method.
    static const std::set<std::string> kRouted = {"GET",    "HEAD",  "POST",   "PUT",
                                                  "DELETE", "PATCH", "OPTIONS"};
    if (kRouted.count(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    respond(self, routeOf(req.method, req.path), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // HEAD comes here too; the HTTP layer leaves the body out.
  http.Get(".*", [&self](const httplib::Request& req, httplib::Response& res) {
    respond(self, routeOf(req.method, req.path), res);
  });
  http.Options(".*", [&self](const httplib::Request& req, httplib::Response& res) {
    respond(self, routeOf(req.method, req.path), res);
  });
  const auto withReader = [&self](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    bodyRequest(self, req, res, &reader);
  };
  const auto withoutBody = [&self](const httplib::Request& req, httplib::Response& res) {
    bodyRequest(self, req, res, nullptr);
  };
  http.Post(".*", withReader).Put(".*", withReader).Patch(".*", withReader);
  http.Delete(".*", withReader);
  http.Post(".*", withoutBody).Put(".*", withoutBody).Patch(".*", withoutBody);
  http.Delete(".*", withoutBody);

  http.set_error_handler([limit](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) answerError(res, res.status, statusText(res.status, limit));
  });
  http.set_exception_handler(
      [&self](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        self.log("request failed: " + Error::from(error)->message());
        answerError(res, 500, statusText(500, 0));
      });
  http.set_logger([&self](const httplib::Request& req, const httplib::Response& res) {
    const auto ms = tTrace.started
                        ? duration_cast<milliseconds>(steady_clock::now() - tTrace.start).count()
                        : 0;
    const auto received = std::max(tTrace.received, req.body.size());
    self.log(utcStamp() + " " + loggable(req.method) + " " + loggable(req.path) + " " +
             std::to_string(res.status) + " in=" + std::to_string(received) +
             " out=" + std::to_string(res.body.size()) + " " + std::to_string(ms) + "ms");
    tTrace = {};
  });
}

void RelayServer::Handlers::respond(RelayServer& self, const Route& route, httplib::Response& res) {
  switch (route.kind) {
    case Route::Kind::Health:
      answerJson(res, 200, {{"service", "pellamvault-relay"}, {"version", PV_VERSION}});
      return;
    case Route::Kind::Pull: {
      std::vector<std::string> texts;
      try {
        texts = self.store_->list(route.mailbox);
      } catch (const std::exception& e) {
        self.log("store failure: " + std::string(e.what()));
        answerError(res, 500, "the relay could not read the mailbox");
        return;
      }
      nlohmann::json envelopes = nlohmann::json::array();
      for (auto& text : texts) envelopes.push_back(std::move(text));
      answerJson(res, 200, {{"envelopes", std::move(envelopes)}});
      return;
    }
    case Route::Kind::Push:  // reaches here only without its body
      answerError(res, 500, statusText(500, 0));
      return;
    case Route::Kind::Refused:
      if (!route.allow.empty()) res.set_header("Allow", route.allow);
      answerError(res, route.status, route.error);
      return;
  }
}

void RelayServer::Handlers::bodyRequest(RelayServer& self, const httplib::Request& req,
                                        httplib::Response& res,
                                        const httplib::ContentReader* reader) {
  const auto limit = self.config_.limits.maxBodyBytes;
  const auto route = routeOf(req.method, req.path);
  // The HTTP layer would parse a form itself, and has no reader for one.
  const bool form = req.is_multipart_form_data();
  Body body;
  if (reader && !form) {
    body = readBody(*reader, res, limit);
  } else if (!reader) {
    body.text = req.body;
    body.tooLarge = req.body.size() > limit;
  } else {
    body.complete = false;
  }
  if (!body.complete) res.set_header("Connection", "close");

  if (route.kind != Route::Kind::Push) return respond(self, route, res);
  if (form)
    return answerError(res, 415, "post the document itself as the request body, not as a form");
  if (body.tooLarge) return answerError(res, 413, tooLargeText(limit));
  if (!body.complete)
    return answerError(
        res, res.status == 415 ? 415 : 400,
        res.status == 415 ? statusText(415, limit) : "the request body could not be read");
  push(self, route.address, body.text, res);
}

void RelayServer::Handlers::push(RelayServer& self, const EnvelopeAddress& address,
                                 const std::string& text, httplib::Response& res) {
  if (!isValidUtf8(text)) return answerError(res, 400, "the document is not UTF-8 text");
  if (!nlohmann::json::accept(text)) return answerError(res, 400, "the document is not JSON");
  // The hash is the client's name for these exact bytes; holding it to that keeps anyone from
  // taking a name first with other content.
  if (!address.probe && envelopeHashOf(text) != address.envelopeHash)
    return answerError(res, 400, "the envelope hash does not match the document");
  PutOutcome outcome;
  try {
    outcome = self.store_->put(address, text, self.now());
  } catch (const std::exception& e) {
    self.log("store failure: " + std::string(e.what()));
    return answerError(res, 500, "the relay could not store the document");
  }
  switch (outcome) {
    case PutOutcome::Stored:
      return answerJson(res, 201, {{"status", "stored"}});
    case PutOutcome::Unchanged:
      return answerJson(res, 200, {{"status", "unchanged"}});
    case PutOutcome::Conflict:
      return answerError(res, 409, "another document is stored under this envelope address");
  }
}

RelayServer::RelayServer(RelayConfig config) : config_(std::move(config)) {
  const bool tls = config_.tlsCertificate.has_value();
  if (tls != config_.tlsKey.has_value())
    throw Error("a TLS certificate needs its private key, and a key its certificate");
  if (!tls && !isLoopbackHost(config_.host))
    throw Error("refusing plain HTTP on " + config_.host +
                ": without a TLS certificate and key the relay listens only on a loopback address "
                "(127.0.0.1, ::1 or localhost), for a TLS reverse proxy on the same machine");
  if (config_.threads == 0) throw Error("the relay needs at least one worker thread");

  store_ = std::make_unique<RelayStore>(config_.database, config_.limits);
  sweep();

  if (tls) {
    std::string problem;
    const auto cert = config_.tlsCertificate->string();
    const auto key = config_.tlsKey->string();
    http_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      ::SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
      // An encrypted key would otherwise ask for its passphrase on the terminal.
      ::SSL_CTX_set_default_passwd_cb(&ctx, [](char*, int, int, void*) { return 0; });
      if (::SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) {
        problem = "cannot use the TLS certificate " + cert + ": " + openSslError();
        return false;
      }
      if (::SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        const bool mismatch = ERR_GET_REASON(::ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH;
        problem = mismatch ? "the TLS key " + key + " does not belong to the certificate " + cert
                           : "cannot use the TLS key " + key +
                                 " (an unencrypted PEM key is needed): " + openSslError();
        ::ERR_clear_error();
        return false;
      }
      if (::SSL_CTX_check_private_key(&ctx) != 1) {
        problem = "the TLS key " + key + " does not belong to the certificate " + cert;
        return false;
      }
      return true;
    });
    if (!http_->is_valid()) throw Error(problem.empty() ? "cannot set up TLS" : problem);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }

  const unsigned threads = config_.threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The HTTP layer's default shares the port with any other process that asks (SO_REUSEPORT);
  // a second relay on the same port must fail instead. Only the listening socket comes here.
  int listening = -1;
  http_->set_socket_options([&listening](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  http_->set_payload_max_length(config_.limits.maxBodyBytes);
  // Headers and body leave in separate writes; with Nagle's algorithm the body waits for the
  // client's delayed acknowledgement, some 40 ms on every answer.
  http_->set_tcp_nodelay(true);
  // An idle connection holds a worker, and a stop waits for it, until this runs out. Clients
  // come back every 30 seconds at most; only a burst of pushes gains from a kept connection.
  http_->set_keep_alive_timeout(1);
  Handlers::install(*this);

  const auto host = bindHost(config_.host);
  errno = 0;
  bool bound;
  if (config_.port == 0) {
    port_ = http_->bind_to_any_port(host);
    bound = port_ > 0;
  } else {
    port_ = config_.port;
    bound = http_->bind_to_port(host, config_.port);
  }
  if (!bound)
    throw Error("cannot listen on " + displayAddress(config_.host, config_.port) +
                (errno ? std::string(": ") + std::strerror(errno) : std::string()));
  // The HTTP layer listens with a backlog of 5: clients arriving together beyond that lose their
  // connection attempt and retry a second or more later. Listening again widens the queue.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
}

RelayServer::~RelayServer() = default;

void RelayServer::run() {
  {
    std::lock_guard lock(stateMutex_);
    if (stopRequested_) return;
    listening_ = true;
  }
  std::thread sweeper([this] { sweepLoop(); });
  http_->listen_after_bind();
  listening_ = false;
  {
    std::lock_guard lock(stateMutex_);
    stopRequested_ = true;
  }
  stateChanged_.notify_all();
  sweeper.join();
}

void RelayServer::stop() {
  {
    std::lock_guard lock(stateMutex_);
    if (stopRequested_) return;
    stopRequested_ = true;
  }
  stateChanged_.notify_all();
  // run() may be between taking the listening state and the HTTP layer's loop starting.
  while (listening_ && !http_->is_running()) std::this_thread::sleep_for(milliseconds(1));
  if (listening_) http_->stop();
}

TimePoint RelayServer::now() const {
  return config_.clock ? config_.clock() : std::chrono::system_clock::now();
}

void RelayServer::log(const std::string& line) {
  std::lock_guard lock(logMutex_);
  if (config_.logLine) {
    config_.logLine(line);
  } else {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

void RelayServer::sweep() {
  try {
    if (const auto gone = store_->sweep(now()))
      log("retention: " + std::to_string(gone) + " envelope(s) deleted");
  } catch (const std::exception& e) {
    log("store failure during the retention sweep: " + std::string(e.what()));
  }
}

void RelayServer::sweepLoop() {
  std::unique_lock lock(stateMutex_);
  while (!stateChanged_.wait_for(lock, config_.sweepInterval, [this] { return stopRequested_; })) {
    lock.unlock();
    sweep();
    lock.lock();
  }
}

}  // namespace pv::relay
