/*
 * Runs device work across the three chain signers: connecting, switching the open app and deriving
 * addresses. deriveAddress tries the existing link first and falls back to ensureConnected, which
 * walks the likely devices, before trying again. ensureChainApp moves the device from whatever app
 * is open to the family's app, reattaching after each switch. All of it shares current_, which
 * records the device last connected.
 */
#include "app/device/device_session.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"
#include "app/device/dashboard.hpp"
#include "app/device/evm_signer.hpp"
#include "app/device/ledger_error_message.hpp"
#include "app/device/native_ledger_transport.hpp"
#include "app/device/shared_result.hpp"
#include "app/device/solana_signer.hpp"
#include "app/device/tron_signer.hpp"
#include "app/core/busy_counter.hpp"
#include "app/core/trace.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

// Contains neither "io error" nor "disconnected", so worthRetryingConnect returns false for this
// text.
constexpr char kConnectTimeout[] = "Connection timed out — is the device unlocked?";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only the message is lowered, so the needle must already be lower case.
bool mentions(const std::string& message, const char* needle) {
  return lower(message).find(needle) != std::string::npos;
}

// The link dropped under the connect: the device was asleep or just re-enumerated.
bool worthRetryingConnect(const std::string& message) {
  return mentions(message, "io error") || mentions(message, "disconnected");
}

// Opening an app drops the link, so its answer may be lost in one of these ways.
bool openAnswerLost(const std::string& message) {
  return mentions(message, "disconnect") || mentions(message, "busy") ||
         mentions(message, "closed");
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Candidate {
  TransportKind kind;
  std::optional<std::string> deviceId;
  std::string deviceName;
};

// One candidate per kind, the first of each kind winning.
std::vector<Candidate> connectCandidates(const CurrentDeviceStore& store,
                                         const std::optional<std::string>& usbId) {
  // Order is priority: the current device, then the stored last connection, then USB. With a
  // current Bluetooth device and a last connection over USB with id "A", the result is those two,
  // and usbId is dropped because USB is already present.
  std::vector<Candidate> candidates;
  auto add = [&](TransportKind kind, std::optional<std::string> id, std::string name) {
    for (const auto& have : candidates)
      if (have.kind == kind) return;
    // An empty id means no particular device, which the signers' connect takes as an absent
    // optional.
    if (id && id->empty()) id.reset();
    candidates.push_back(Candidate{kind, std::move(id), std::move(name)});
  };
  if (const auto& cur = store.get()) add(cur->kind, cur->deviceId, cur->deviceName);
  if (auto last = store.lastConnection()) add(last->kind, last->deviceId, last->deviceName);
  add(TransportKind::Usb, usbId, std::string());
  return candidates;
}

}  // namespace

// The signers receive hub_, so it has to be initialised before them; member declaration order
// decides that, not the order written here.
DeviceSession::DeviceSession(app::Invoker& invoker, app::Tracer& tracer, app::PersistedState& state,
                             app::BusyCounter& busy, MetadataSource& metadata,
                             MetadataConfig config, DeviceTimings timings)
    : invoker_(invoker),
      tracer_(tracer),
      busy_(busy),
      timings_(timings),
      hub_(invoker, tracer),
      current_(state),
      evm_(std::make_unique<LedgerEvmSigner>(hub_, metadata, std::move(config), timings)),
      tron_(std::make_unique<LedgerTronSigner>(hub_)),
      solana_(std::make_unique<LedgerSolanaSigner>(hub_)) {}

DeviceSession::~DeviceSession() = default;

std::array<ChainSigner*, 3> DeviceSession::allSigners() {
  return std::array<ChainSigner*, 3>{evm_.get(), tron_.get(), solana_.get()};
}

ChainSigner& DeviceSession::signer(domain::ChainFamily family) {
  switch (family) {
    case domain::ChainFamily::Evm: return *evm_;
    case domain::ChainFamily::Tron: return *tron_;
    case domain::ChainFamily::Solana: return *solana_;
  }
  throw Error("unknown chain family");
}

void DeviceSession::notify(Notice notice) {
  notices_.notify(notice);
}

void DeviceSession::notifyKey(Notice::Tone tone, std::string key) {
  Notice n;
  n.tone = tone;
  // The text is looked up before key is moved from.
  n.text = englishText(key);
  n.key = std::move(key);
  notify(std::move(n));
}

std::optional<std::string> DeviceSession::rememberedId(TransportKind kind) const {
  auto it = remembered_.find(kind);
  if (it == remembered_.end()) return std::nullopt;
  return it->second;
}

void DeviceSession::rememberId(TransportKind kind, std::string id) {
  remembered_[kind] = std::move(id);
}

asio::awaitable<void> DeviceSession::ensureConnected(domain::ChainFamily family) {
  const std::vector<Candidate> candidates =
      connectCandidates(current_, rememberedId(TransportKind::Usb));

  // A fallback for an empty list. In practice USB is always a candidate, so a total failure
  // reports the error of the last candidate tried.
  std::exception_ptr lastError = std::make_exception_ptr(Error("Ledger not connected"));
  ChainSigner& s = signer(family);
  for (const auto& c : candidates) {
    try {
      ConnectInfo info = co_await s.connect(c.kind, c.deviceId);
      CurrentDevice device;
      device.kind = c.kind;
      // The id the device reported wins over the requested one, which may be absent when any
      // device was acceptable.
      device.deviceId = !info.deviceId.empty() ? info.deviceId : c.deviceId.value_or("");
      device.deviceName = c.deviceName;
      device.appVersion = info.appVersion;
      current_.set(std::move(device));
      co_return;
    } catch (const std::exception&) {
      lastError = std::current_exception();
    }
  }
  std::rethrow_exception(lastError);
}

// Each signer gets its own try, so one failure does not keep the others connected. The stored last
// connection and the remembered ids survive.
asio::awaitable<void> DeviceSession::disconnectAll() {
  for (ChainSigner* s : allSigners()) {
    try {
      co_await s->disconnect();
    } catch (const std::exception&) {
      // Whatever was still open is gone with the process's view of it.
    }
  }
  current_.clear();
}

// Pauses before every attempt, the first included, since the link has just been dropped by an app
// switch. The loop gives up after reattachTries attempts, so the pauses alone take up to
// reattachTries times reattachPause.
asio::awaitable<void> DeviceSession::reattachWithRetry(ChainSigner& s, std::string target) {
  for (int attempt = 0; attempt < timings_.reattachTries; ++attempt) {
    co_await sleepFor(timings_.reattachPause);
    std::string message;
    try {
      co_await s.reattach();
      co_return;
    } catch (const std::exception& e) {
      message = e.what();
    }
    // Two devices after the switch: reattaching to either would be a guess.
    if (message.find("multipleLedgers") != std::string::npos) throw Error(message);
  }
  throw Error("Reconnect failed after switching to the " + target + " app");
}

asio::awaitable<void> DeviceSession::ensureChainApp(domain::ChainFamily family) {
  ChainSigner& s = signer(family);
  const std::string target = chainAppName(family);
  auto transport = s.getTransport();
  // A missing transport is not an error here, so a normal return does not by itself prove that the
  // app is open.
  if (!transport) co_return;
  AppAndVersion open = co_await getAppAndVersion(*transport);
  if (open.name == target) co_return;

  // Another app has to be quit before the target can be opened; from the dashboard this step is
  // skipped.
  if (open.name != kDashboardName) {
    try {
      co_await quitApp(*transport);
    } catch (const std::exception&) {
      // Quitting drops the link, so the answer often never arrives.
    }
    co_await reattachWithRetry(s, target);
  }

  // Read again because the reattach may have replaced the transport fetched earlier.
  transport = s.getTransport();
  if (!transport) throw Error("Ledger not connected");
  std::exception_ptr failure;
  try {
    co_await openApp(*transport, target);
  } catch (const std::exception& e) {
    // A lost answer counts as "perhaps opened" and is settled by the check at the end. Other
    // errors, such as the status for an app that is not installed, are rethrown without spending
    // time on reattaching.
    if (!openAnswerLost(e.what())) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  co_await reattachWithRetry(s, target);

  transport = s.getTransport();
  if (!transport) throw Error("Ledger not connected");
  // Since a lost open answer was accepted above, this query is what confirms that the right app is
  // running.
  open = co_await getAppAndVersion(*transport);
  if (open.name != target) throw Error("open the " + target + " app on your Ledger");
}

asio::awaitable<std::string> DeviceSession::deriveAddress(domain::ChainFamily family, std::string path,
                                                          bool display) {
  // Held until the coroutine ends, so the busy state also covers reconnecting and the second
  // attempt.
  auto hold = busy_.hold();
  if (path.empty()) path = defaultPath(family);
  ChainSigner& s = signer(family);
  std::string address;
  std::exception_ptr failure;
  bool notConnected = false;
  try {
    co_await ensureChainApp(family);
    address = co_await s.getAddress(path, family, display);
  } catch (const std::exception& e) {
    failure = std::current_exception();
    // Only a message containing "not connected" leads to a reconnect, so other failures, such as a
    // refusal on the device, are not repeated. The wording of the errors thrown in ensureChainApp
    // therefore matters.
    notConnected = mentions(e.what(), "not connected");
  }
  if (failure) {
    // The second attempt runs outside a try, so its errors reach the caller and there is no third.
    if (!notConnected) std::rethrow_exception(failure);
    co_await ensureConnected(family);
    co_await ensureChainApp(family);
    address = co_await s.getAddress(path, family, display);
  }
  const std::string name(domain::familyName(family));
  // The trace gets the first four bytes of this digest, eight hex digits, in place of the address.
  // The same family, path and address always give the same tag, so runs can be compared.
  const auto digest = codec::sha256(std::string_view(name + ":" + path + ":" + address));
  const auto& cur = current_.get();
  tracer_("account: " + name + " " + path + " on " +
          (cur && !cur->deviceId.empty() ? cur->deviceId : std::string("?")) + " = " +
          codec::toHex(codec::ByteView(digest).first(4)));
  co_return address;
}

asio::awaitable<ConnectInfo> DeviceSession::connectOnce(TransportKind kind, std::string id) {
  std::optional<std::string> requested;
  if (!id.empty()) requested = std::move(id);
  // Arguments are named first: GCC 12 mishandles temporaries that live across a co_await.
  std::string timeoutMessage(kConnectTimeout);
  // Connecting goes through the EVM signer whatever chain is used later; ensureChainApp switches
  // apps when an address is derived. The awaitable is lazy, so nothing is sent until raceTimeout
  // awaits it.
  auto connect = evm_->connect(kind, std::move(requested));
  co_return co_await raceTimeout(std::move(connect), timings_.connectLimit,
                                 std::move(timeoutMessage));
}

asio::awaitable<bool> DeviceSession::connectDevice(TransportKind kind, DeviceEntry device) {
  auto hold = busy_.hold();
  std::optional<ConnectInfo> info;
  std::exception_ptr failure;
  std::string message;
  try {
    info = co_await connectOnce(kind, device.id);
  } catch (const std::exception& e) {
    failure = std::current_exception();
    message = e.what();
  }
  // The retry sits outside the handler because co_await is not allowed inside a catch block. There
  // is at most one, and only for a dropped link.
  if (failure && worthRetryingConnect(message)) {
    co_await sleepFor(timings_.connectRetryPause);
    // Cleared so that a successful second attempt is not reported as the first one's failure; a
    // second failure replaces both the error and the message.
    failure = nullptr;
    try {
      info = co_await connectOnce(kind, device.id);
    } catch (const std::exception& e) {
      failure = std::current_exception();
      message = e.what();
    }
  }
  if (failure) {
    UserMessage m = ledgerErrorMessage(message, domain::ChainFamily::Evm);
    Notice n;
    n.tone = Notice::Tone::Error;
    n.key = std::move(m.key);
    n.params = std::move(m.params);
    n.text = std::move(m.text);
    notify(std::move(n));
    co_return false;
  }
  const std::string id = !info->deviceId.empty() ? info->deviceId : device.id;
  // ensureConnected uses the USB id stored here when neither the current device nor the last
  // connection is a USB one.
  rememberId(kind, id);
  CurrentDevice cur;
  cur.kind = kind;
  cur.deviceId = id;
  cur.deviceName = device.name;
  cur.appVersion = info->appVersion;
  current_.set(std::move(cur));
  Notice n;
  n.tone = Notice::Tone::Success;
  n.key = "ledgerConnected";
  // The prefix is kept apart from the key so the key can be translated on its own. A device named
  // "Desk" gives the prefix "Desk — ", and text joins it with the English wording.
  n.prefix = device.name + " — ";
  n.text = n.prefix + englishText(n.key);
  notify(std::move(n));
  co_return true;
}

}  // namespace pv::device
