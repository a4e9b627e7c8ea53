// pellamvault-relay: the self-hostable sync relay (see relay/relay_server.hpp).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "relay/listen_address.hpp"
#include "relay/relay_options.hpp"
#include "relay/relay_server.hpp"

// Runs the relay from its command line until a stop signal comes. A refused command line exits
// with 2, an exception from the server with 1, and help, version or a normal stop with 0. The main
// thread sits in the server's run while a second thread waits for the signal and calls stop.
int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = pv::relay::parseCommandLine(args);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "pellamvault-relay: " << *problem << "\n(pellamvault-relay --help tells more)\n";
    return 2;
  }
  auto& line = std::get<pv::relay::CommandLine>(parsed);
  if (line.help) {
    std::cout << pv::relay::usageText();
    return 0;
  }
  if (line.version) {
    std::cout << PV_VERSION << "\n";
    return 0;
  }

  // Stop signals are taken by one waiting thread, never by whichever thread they hit.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Threads inherit this mask, so it must be set before the server or the waiter starts one.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up mid-answer must not end the relay (TLS writes raise SIGPIPE).
  signal(SIGPIPE, SIG_IGN);

  const auto& config = line.config;
  try {
    pv::relay::RelayServer server(config);
    // Uses the server's port, not the configured one, which may be 0; endl flushes it for a
    // program reading through a pipe.
    std::cout << "listening on " << pv::relay::displayAddress(config.host, server.port())
              << std::endl;
    std::cerr << "pellamvault-relay " << PV_VERSION << ": "
              << (config.tlsCertificate ? "https" : "http") << " on "
              << pv::relay::displayAddress(config.host, server.port()) << ", store "
              << config.database.string() << std::endl;

    std::atomic<bool> served{false};
    std::thread waiter([&] {
      // The wait wakes every 0.2 seconds to look at served, so the join below also ends when run
      // returns without a signal.
      const timespec tick{0, 200'000'000};
      while (!served) {
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
          std::cerr << "pellamvault-relay: stopping after the requests in flight" << std::endl;
          server.stop();
          return;
        }
      }
    });
    server.run();
    served = true;
    waiter.join();
  } catch (const std::exception& e) {
    std::cerr << "pellamvault-relay: " << e.what() << std::endl;
    return 1;
  }
  std::cerr << "pellamvault-relay: stopped" << std::endl;
  return 0;
}
