#pragma once
// What a simulated device app sees of the device around it, and the apps themselves.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/ledger-sim/apdu.hpp"
#include "tools/ledger-sim/sim_keys.hpp"

namespace pv::sim {

// The settings a user toggles in the apps. The defaults are what the application's own device
// hints ask the user to turn on.
struct DeviceSettings {
  bool ethBlindSigning = true;
  bool ethVerboseEip712 = false;
  bool tronSignByHash = true;
  bool tronCustomContracts = true;
  bool tronAllowData = true;
  bool solanaBlindSigning = true;
  // Not a user setting but an answer that differs between signers: typed-data signatures with v
  // as the y-parity 0/1 instead of the Ethereum app's 27/28.
  bool ethTypedDataVParity = false;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual const SimKeys& keys() const = 0;
  virtual const DeviceSettings& settings() const = 0;
  // A screen the device shows without waiting for the user (an error or a warning).
  virtual void show(const std::string& label, const std::string& value) = 0;
  // Shows every field, waits for the user and records the decision; true when approved.
  virtual bool confirm(const std::string& title, const Fields& fields) = 0;
};

struct AppInfo {
  std::string name;
  std::string version;
};

class SimApp {
 public:
  virtual ~SimApp() = default;
  // The answer's data for status 0x9000; other statuses are thrown as StatusError.
  virtual Bytes handle(const Apdu& apdu, AppContext& device) = 0;
};

std::unique_ptr<SimApp> makeEthereumApp(const AppInfo& info);
std::unique_ptr<SimApp> makeTronApp(const AppInfo& info);
std::unique_ptr<SimApp> makeSolanaApp(const AppInfo& info);

// "1.10.3" → {1, 10, 3}; parts that do not parse count as 0.
std::array<std::uint8_t, 3> versionParts(const std::string& version);

}  // namespace pv::sim
