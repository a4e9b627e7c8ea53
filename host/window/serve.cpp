/*
 * Serves the page over HTTP on the loopback address until SIGTERM or SIGINT arrives. Requests
 * first pass a check of host and token, then reach /api, which hands the body to the PageEndpoint
 * and waits for its reply, /events, which streams from a queue per subscriber, or the embedded
 * files. A stopper thread waits for the signal, releases waiting handlers and streams, and stops
 * the server. prepareStopSignals has to run before serveBrowserMode, because the stopper relies on
 * the pipe or the blocked signals it sets up.
 */
#include "host/window/serve.hpp"

#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <unistd.h>
#include <mutex>
#include <thread>

#include "host/window/assets.hpp"

namespace pv::host {
namespace {

std::string randomToken() {
  unsigned char raw[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on until all 32 are filled;
  // they become 64 hex digits.
  while (got < sizeof raw) {
    const auto n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Looks at each byte even after a difference, so the time taken does not tell how much of a guess
// was right.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
    const auto end = header.find(';', pos);
    const auto item = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The name must start the item and be followed by "=": from "a=1; pv_token=ff" this gives
    // "ff", while "pv_token2=ff" does not match. No match gives an empty string.
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

// One server-sent-event subscriber: events queue up until its stream takes them.
struct EventQueue {
  // Guards `items` and `closed`. Where queuesMutex is needed too, that one is locked first.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> items;
  bool closed = false;
};

}  // namespace

namespace {
sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

// SIGTERM and SIGINT only wake the stopper, through a pipe, whichever thread they land on:
// libraries start threads with masks of their own, so neither a blocked mask nor sigwait alone
// can be relied on to catch them before they kill the process unsaved.
static int stopPipe[2] = {-1, -1};

// Runs as a signal handler, where few calls are allowed; write is one of them. The byte's value is
// not used.
extern "C" void wakeStopper(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(stopPipe[1], &byte, 1);
}

void prepareStopSignals() {
  if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC) != 0) {
    // No pipe: the stopper waits for the signals themselves, blocked everywhere we start.
    const sigset_t set = stopSignalSet();
    // Threads inherit the mask of the thread that starts them, so this has to happen before others
    // are started.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return;
  }
  struct sigaction action = {};
  action.sa_handler = wakeStopper;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int serveBrowserMode(boundary::PageEndpoint& page, int port) {
  const sigset_t stopSignals = stopSignalSet();

  const std::string token = randomToken();
  httplib::Server server;
  // Port 0 lets the system choose. The chosen number is needed below for the accepted Host values
  // and the printed address.
  int boundPort = port == 0 ? server.bind_to_any_port("127.0.0.1")
                            : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (boundPort <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  const std::string hostA = "127.0.0.1:" + std::to_string(boundPort);
  const std::string hostB = "localhost:" + std::to_string(boundPort);

  std::mutex queuesMutex;
  std::vector<std::shared_ptr<EventQueue>> queues;
  // The result is held in a local declared after the queues and their mutex, so it is destroyed
  // before them; the callback refers to both.
  auto subscription = page.subscribe([&](const std::string& event) {
    std::lock_guard lock(queuesMutex);
    for (auto& q : queues) {
      std::lock_guard ql(q->mutex);
      q->items.push_back(event);
      q->ready.notify_one();
    }
  });

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
    res.set_header("Cache-Control", "no-store");
    // A page on another origin that resolves its name to 127.0.0.1 still names that origin.
    const auto host = req.get_header_value("Host");
    const bool hostOk = host == hostA || host == hostB;
    std::string presented = req.get_header_value("X-Pellam-Token");
    if (presented.empty()) presented = cookieValue(req.get_header_value("Cookie"), "pv_token");
    if (presented.empty() && req.has_param("token")) presented = req.get_param_value("token");
    if (!hostOk || !sameSecret(presented, token)) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The printed address carries the token as a parameter. The cookie lets the page's later
    // requests for scripts, /api and /events pass without it.
    if (req.has_param("token"))
      res.set_header("Set-Cookie", "pv_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Set before the server stops: the server waits for its handlers, and an operation waiting for
  // the user (an unlock prompt) would otherwise hold the whole shutdown.
  std::atomic<bool> stopping = false;
  server.Post("/api", [&](const httplib::Request& req, httplib::Response& res) {
    // Shared with the callback, because at shutdown this handler can return before the reply
    // comes. The callback may run once only: a second set_value would throw.
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    page.request(req.body, [done](const std::string& reply) { done->set_value(reply); });
    // Waits in steps of 100 ms so that `stopping` is noticed while a reply is still outstanding.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopping) {
        res.status = 503;
        res.set_content("the app is closing", "text/plain");
        return;
      }
    }
    res.set_content(answer.get(), "application/json");
  });

  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(queuesMutex);
      queues.push_back(queue);
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(queue->mutex);
          // Returns early for an event or for closing. After 15 quiet seconds a comment line is
          // sent, which event-stream clients ignore and which lets a dropped connection show up as
          // a failed write.
          queue->ready.wait_for(lock, std::chrono::seconds(15),
                                [&] { return !queue->items.empty() || queue->closed; });
          // Returning false ends the stream; events still queued at that point are dropped.
          if (queue->closed) return false;
          std::string out = queue->items.empty() ? std::string(": keep-alive\n\n") : std::string();
          while (!queue->items.empty()) {
            // The blank line ends the event. The prefix is written once, so an event has to be a
            // single line.
            out += "data: " + queue->items.front() + "\n\n";
            queue->items.pop_front();
          }
          // Unlocked before writing: a slow client would otherwise hold up the subscription
          // callback, which waits for this mutex while holding queuesMutex, and with it the other
          // subscribers.
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [&queuesMutex, &queues, queue](bool) {
          std::lock_guard lock(queuesMutex);
          std::erase(queues, queue);
        });
  });

  // Matches any path, and routes are tried in the order they were added, so it has to come after
  // /events.
  server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    auto asset = findAsset(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(std::move(asset->body), asset->mime.c_str());
  });

  std::thread stopper([&] {
    if (stopPipe[0] >= 0) {
      char byte;
      // A read interrupted by a signal is repeated; a byte from the handler ends the wait.
      while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
    } else {
      int signal = 0;
      sigwait(&stopSignals, &signal);
    }
    // The order matters: the flag frees /api handlers and the closed queues wake their streams, so
    // that the server does not wait for them when it stops.
    stopping = true;
    {
      std::lock_guard lock(queuesMutex);
      for (auto& q : queues) {
        std::lock_guard ql(q->mutex);
        q->closed = true;
        q->ready.notify_all();
      }
    }
    server.stop();
  });

  std::printf("serving http://%s/?token=%s\n", hostA.c_str(), token.c_str());
  // Output to a pipe is buffered, so without the flush a reader would not see the address while
  // the server runs.
  std::fflush(stdout);
  server.listen_after_bind();
  // Wakes the stopper if the server ended by itself.
  if (stopPipe[0] >= 0) wakeStopper(0);
  else ::kill(::getpid(), SIGTERM);
  // The stopper uses this function's locals and must end before they go; destroying a thread that
  // was not joined would also terminate the process.
  stopper.join();
  return 0;
}

}  // namespace pv::host
