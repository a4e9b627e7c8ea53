/*
 * Runs the host's Ledger commands and keeps the state that opened devices share. acquire joins the
 * open in flight when the key matches and otherwise queues a new one behind it; openNative then
 * drops the other kind of link, connects, and records lastOpen_ and current_. reacquire feeds
 * lastOpen_ back into acquire, and clearCurrent lets a transport withdraw itself. This state has
 * no lock, so callers must share one loop.
 */
#include "app/device/native_transport_hub.hpp"

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "app/device/native_ledger_transport.hpp"
#include "app/device/shared_result.hpp"
#include "app/core/invoke.hpp"
#include "app/core/trace.hpp"

namespace pv::device {

NativeTransportHub::NativeTransportHub(app::Invoker& invoker, app::Tracer& tracer)
    : invoker_(invoker), tracer_(tracer) {}

NativeTransportHub::~NativeTransportHub() = default;

// A host error reaches the caller here, unlike in isConnected and ping, while an answer that is
// not an array gives an empty list. An entry whose id or name is absent or not a string is still
// listed, with that field empty.
asio::awaitable<std::vector<DeviceEntry>> NativeTransportHub::listDevices(TransportKind kind) {
  auto answer = co_await invoker_.invoke(commandsOf(kind).list);
  std::vector<DeviceEntry> out;
  if (!answer.is_array()) co_return out;
  for (const auto& entry : answer) {
    DeviceEntry d;
    if (entry.contains("id") && entry["id"].is_string()) d.id = entry["id"].get<std::string>();
    if (entry.contains("name") && entry["name"].is_string())
      d.name = entry["name"].get<std::string>();
    out.push_back(std::move(d));
  }
  co_return out;
}

asio::awaitable<bool> NativeTransportHub::isConnected(TransportKind kind) {
  try {
    auto answer = co_await invoker_.invoke(commandsOf(kind).isConnected);
    co_return answer.is_boolean() && answer.get<bool>();
  } catch (const std::exception&) {
    co_return false;
  }
}

asio::awaitable<bool> NativeTransportHub::isUsbConnected() {
  co_return co_await isConnected(TransportKind::Usb);
}

asio::awaitable<bool> NativeTransportHub::isBleConnected() {
  co_return co_await isConnected(TransportKind::Ble);
}

asio::awaitable<bool> NativeTransportHub::bleReconnect() {
  try {
    auto answer = co_await invoker_.invoke("ledger_ble_reconnect");
    co_return answer.is_boolean() && answer.get<bool>();
  } catch (const std::exception&) {
    co_return false;
  }
}

asio::awaitable<bool> NativeTransportHub::ping(TransportKind kind) {
  try {
    nlohmann::json args;
    args["apduHex"] = "b001000000";
    auto answer = co_await invoker_.invoke(commandsOf(kind).exchange, std::move(args));
    co_return answer.is_string() && answer.get<std::string>().size() >= 4;
  } catch (const std::exception&) {
    co_return false;
  }
}

asio::awaitable<NativeTransportHub::Transport> NativeTransportHub::acquire(
    TransportKind kind, std::optional<std::string> deviceId) {
  // The key joins kind and requested id: "usb:" without an id, "usb:X" for device X. Those two
  // differ, so the second request queues instead of joining.
  std::string key = std::string(kindName(kind)) + ":" + deviceId.value_or("");
  if (inFlight_ && inFlight_->key == key) {
    auto joined = inFlight_->result;
    co_return co_await joined->wait();
  }
  auto executor = co_await asio::this_coro::executor;
  auto previous = inFlight_ ? inFlight_->result : nullptr;
  auto result = std::make_shared<SharedResult<Transport>>(executor);
  // Stored before the open starts, so that a caller arriving meanwhile finds it. Each open waits
  // for the one it replaced here: with A running, B waits for A and C waits for B.
  inFlight_ = InFlight{key, result};
  asio::co_spawn(
      executor,
      [this, previous, kind, deviceId]() -> asio::awaitable<Transport> {
        if (previous) {
          try {
            co_await previous->wait();
          } catch (const std::exception&) {
            // A failed open before ours does not stop ours.
          }
        }
        co_return co_await openNative(kind, deviceId);
      },
      [this, result](std::exception_ptr e, Transport t) {
        if (e)
          result->fail(e);
        else
          result->set(std::move(t));
        // An acquire with another key may have taken the slot meanwhile; clearing it then would
        // let the next caller start without waiting for that open.
        if (inFlight_ && inFlight_->result == result) inFlight_.reset();
      });
  co_return co_await result->wait();
}

asio::awaitable<NativeTransportHub::Transport> NativeTransportHub::openNative(
    TransportKind kind, std::optional<std::string> deviceId) {
  const auto& commands = commandsOf(kind);
  for (const char* release : commands.releaseOthers) {
    try {
      co_await invoker_.invoke(release);
    } catch (const std::exception&) {
      // Nothing to release is the usual case.
    }
  }
  nlohmann::json args = nlohmann::json::object();
  if (deviceId) args["deviceId"] = *deviceId;
  auto answer = co_await invoker_.invoke(commands.connect, std::move(args));
  std::string opened = answer.is_string() && !answer.get<std::string>().empty()
                           ? answer.get<std::string>()
                           : deviceId.value_or("");
  // A failed connect throws before this point and leaves lastOpen_, current_ and nextId_ as they
  // were.
  lastOpen_ = LastOpen{kind, opened};
  current_ = std::make_shared<NativeLedgerTransport>(*this, kind, opened, nextId_++);
  co_return current_;
}

asio::awaitable<NativeTransportHub::Transport> NativeTransportHub::reacquire() {
  if (!lastOpen_) co_return co_await acquire(TransportKind::Usb, std::nullopt);
  // Copied, because the open started below overwrites lastOpen_.
  const auto last = *lastOpen_;
  std::optional<std::string> id;
  if (!last.deviceId.empty()) id = last.deviceId;
  co_return co_await acquire(last.kind, id);
}

void NativeTransportHub::clearCurrent(const NativeLedgerTransport* transport) {
  // Compared by address, so that an older transport closing late does not clear its successor.
  if (current_.get() == transport) current_.reset();
}

}  // namespace pv::device
