#pragma once
// The device session the screens and the signing flows use: which Ledger is current, making
// sure one is connected with the right app open, deriving addresses, connecting a chosen
// device, and one place where device notices go out.

#include <array>
#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/chain_signer.hpp"
#include "boundary/subscription.hpp"
#include "app/device/current_device.hpp"
#include "app/device/device_texts.hpp"
#include "app/device/device_timings.hpp"
#include "app/device/metadata_source.hpp"
#include "app/device/native_transport_hub.hpp"

namespace pv::app {
class Invoker;
class Tracer;
class PersistedState;
class BusyCounter;
}  // namespace pv::app

namespace pv::device {

class LedgerEvmSigner;
class LedgerTronSigner;
class LedgerSolanaSigner;

struct Notice {
  enum class Tone { Success, Error, Info };
  Tone tone = Tone::Info;
  std::string key;  // empty: `text` is shown as it is
  TextParams params;
  std::string prefix;  // shown before the key's text ("<device name> — ")
  std::string text;    // the whole English text
};

class DeviceSession {
 public:
  DeviceSession(app::Invoker& invoker, app::Tracer& tracer, app::PersistedState& state,
                app::BusyCounter& busy, MetadataSource& metadata, MetadataConfig config = {},
                DeviceTimings timings = {});
  ~DeviceSession();

  NativeTransportHub& hub() { return hub_; }
  CurrentDeviceStore& current() { return current_; }
  app::BusyCounter& busy() { return busy_; }
  app::Tracer& tracer() { return tracer_; }
  const DeviceTimings& timings() const { return timings_; }

  ChainSigner& signer(domain::ChainFamily family);
  LedgerEvmSigner& evm() { return *evm_; }
  LedgerTronSigner& tron() { return *tron_; }
  LedgerSolanaSigner& solana() { return *solana_; }

  [[nodiscard]] boundary::Subscription onNotice(std::function<void(const Notice&)> sink) {
    return notices_.subscribe(std::move(sink));
  }
  void notify(Notice notice);
  void notifyKey(Notice::Tone tone, std::string key);

  // The id connected successfully last on each kind.
  std::optional<std::string> rememberedId(TransportKind kind) const;
  void rememberId(TransportKind kind, std::string id);

  // Tries the current device, the stored last connection and USB with the remembered id, one
  // candidate per kind; throws the last failure ("Ledger not connected" when none was tried).
  asio::awaitable<void> ensureConnected(domain::ChainFamily family);
  asio::awaitable<void> disconnectAll();
  // Opens the family's app, quitting another one first; the device re-enumerates on each switch
  // and is reattached. Throws "open the <app> app on your Ledger" when it still is not open.
  asio::awaitable<void> ensureChainApp(domain::ChainFamily family);
  asio::awaitable<std::string> deriveAddress(domain::ChainFamily family, std::string path = {},
                                             bool display = false);
  // The Devices screen's connect. Shows the outcome as a notice.
  asio::awaitable<bool> connectDevice(TransportKind kind, DeviceEntry device);

 private:
  std::array<ChainSigner*, 3> allSigners();
  asio::awaitable<void> reattachWithRetry(ChainSigner& signer, std::string target);
  asio::awaitable<ConnectInfo> connectOnce(TransportKind kind, std::string id);

  app::Invoker& invoker_;
  app::Tracer& tracer_;
  app::BusyCounter& busy_;
  DeviceTimings timings_;
  NativeTransportHub hub_;
  CurrentDeviceStore current_;
  std::unique_ptr<LedgerEvmSigner> evm_;
  std::unique_ptr<LedgerTronSigner> tron_;
  std::unique_ptr<LedgerSolanaSigner> solana_;
  std::map<TransportKind, std::string> remembered_;
  boundary::Listeners<Notice> notices_;
};

}  // namespace pv::device
