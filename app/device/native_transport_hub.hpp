#pragma once
// What every opened transport shares: the host commands, the current transport, the last
// device opened and the open in flight. Opening goes through `acquire` only, so two opens
// never run at once and a second caller for the same device joins the first.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/device/transport_kind.hpp"

namespace pv::app {
class Invoker;
class Tracer;
}  // namespace pv::app

namespace pv::device {

class NativeLedgerTransport;
template <class T>
class SharedResult;

struct DeviceEntry {
  std::string id;
  std::string name;
};

class NativeTransportHub {
 public:
  using Transport = std::shared_ptr<NativeLedgerTransport>;
  // Sees every APDU and its answer (the developer tool's transcript).
  using ExchangeObserver =
      std::function<void(const codec::Bytes& apdu, const codec::Bytes& answer)>;

  NativeTransportHub(app::Invoker& invoker, app::Tracer& tracer);
  ~NativeTransportHub();

  asio::awaitable<std::vector<DeviceEntry>> listDevices(TransportKind kind);
  asio::awaitable<bool> isConnected(TransportKind kind);  // any error counts as false
  asio::awaitable<bool> isUsbConnected();
  asio::awaitable<bool> isBleConnected();
  asio::awaitable<bool> bleReconnect();  // any error counts as false
  // Alive when anything of 4 or more hex digits comes back, whatever the status word: a
  // dashboard or another app answers the name query with an error status, and still lives.
  asio::awaitable<bool> ping(TransportKind kind);

  asio::awaitable<Transport> acquire(TransportKind kind = TransportKind::Usb,
                                     std::optional<std::string> deviceId = std::nullopt);
  asio::awaitable<Transport> openNative(TransportKind kind, std::optional<std::string> deviceId);
  // The last device opened, again (after the device re-enumerated on an app switch).
  asio::awaitable<Transport> reacquire();

  const Transport& current() const { return current_; }
  struct LastOpen {
    TransportKind kind;
    std::string deviceId;
  };
  const std::optional<LastOpen>& lastOpen() const { return lastOpen_; }

  void observeExchanges(ExchangeObserver observer) { observer_ = std::move(observer); }

  app::Invoker& invoker() { return invoker_; }
  app::Tracer& tracer() { return tracer_; }

 private:
  friend class NativeLedgerTransport;
  void clearCurrent(const NativeLedgerTransport* transport);

  struct InFlight {
    std::string key;
    std::shared_ptr<SharedResult<Transport>> result;
  };

  app::Invoker& invoker_;
  app::Tracer& tracer_;
  Transport current_;
  std::optional<LastOpen> lastOpen_;
  std::optional<InFlight> inFlight_;
  int nextId_ = 1;
  ExchangeObserver observer_;
};

}  // namespace pv::device
