#pragma once
// What a developer build needs to run as the sandbox: the launcher's description of the local
// nodes, relay and simulated Ledgers, a credential store of its own, and an unlock prompt the
// page answers. Dev builds only; the composition root wires these in for `--sandbox FILE`.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boundary/page_endpoint.hpp"
#include "host/ledger/ledger_backends.hpp"
#include "host/owner_auth.hpp"
#include "host/store/credential_store.hpp"

namespace pv::sandbox {

struct NodeEndpoint {
  std::string label;
  std::string url;
};

struct SimulatedLedger {
  std::string name;      // what the device advertises over Bluetooth: "Sandbox Ledger A"
  std::string mnemonic;
  std::string bleId;     // its Bluetooth address
  bool usb = false;      // also plugged in over USB
  std::string screenLog; // where what its screen shows is appended; empty: nowhere
};

struct SandboxConfig {
  std::map<std::string, std::vector<NodeEndpoint>> endpoints;  // "evm:11155111" → endpoints
  std::string relayUrl;
  std::vector<SimulatedLedger> ledgers;
};

// The file the launcher writes; throws pv::Error naming the file and what is wrong.
SandboxConfig loadSandboxConfig(const std::filesystem::path& file);

// Every item under "<service>.sandbox": the sandbox never reads or writes the normal profile's
// key, nor adopts a key of an older installation.
std::unique_ptr<host::CredentialStore> sandboxCredentials(std::unique_ptr<host::CredentialStore> real);

// The simulated Ledgers behind the real USB and Bluetooth transports.
host::LedgerBackends sandboxLedgers(const std::vector<SimulatedLedger>& ledgers);

// Owner authentication answered from a dialog of the page instead of the system.
class SandboxUnlock final : public host::OwnerAuthenticator {
 public:
  void verify(const std::string& reason) override;
  void cancel() override;

  // The page's answer: "success", "cancel" or "fail". False when no prompt is waiting.
  bool answer(const std::string& word);
  std::optional<std::string> waitingReason() const;
  // Told of every prompt as it opens, from the authenticating thread.
  void onPrompt(std::function<void(const std::string& reason)> announce);

 private:
  std::mutex oneAtATime_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::string> reason_;
  std::optional<std::string> answer_;
  bool closed_ = false;
  std::function<void(const std::string&)> announce_;
};

// The core's page endpoint plus the sandbox's own operation ("sandbox.answerUnlock") and event
// ("sandbox.unlockPrompt"). A page that subscribes while a prompt waits is shown it at once.
class SandboxPageEndpoint final : public boundary::PageEndpoint {
 public:
  SandboxPageEndpoint(boundary::PageEndpoint& core, std::shared_ptr<SandboxUnlock> unlock);

  void request(std::string message, Sink reply) override;
  std::shared_ptr<void> subscribe(Sink sink) override;

 private:
  struct Sinks;
  boundary::PageEndpoint& core_;
  std::shared_ptr<SandboxUnlock> unlock_;
  std::shared_ptr<Sinks> sinks_;
};

}  // namespace pv::sandbox
