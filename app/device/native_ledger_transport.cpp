/*
 * Carries APDUs to the device through the host's invoke commands. send frames the bytes and judges
 * the status word; exchange does the hex round trip and the tracing, and returns any status to its
 * caller. Neither takes the method lock: a client calls lockMethod first and holds the result over
 * all the exchanges of one conversation.
 */
#include "app/device/native_ledger_transport.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "app/device/native_transport_hub.hpp"
#include "app/device/transport_errors.hpp"
#include "app/core/invoke.hpp"
#include "app/core/trace.hpp"

namespace pv::device {
namespace {

constexpr std::size_t kAppNameShown = 32;

// The app name an open-app APDU carries, printable ASCII only.
std::string openedAppName(const codec::Bytes& apdu) {
  std::string name;
  // The name starts after the five header bytes: CLA, INS, P1, P2 and the length.
  for (std::size_t i = 5; i < apdu.size() && name.size() < kAppNameShown; ++i)
    if (apdu[i] >= 0x20 && apdu[i] <= 0x7E) name += static_cast<char>(apdu[i]);
  return name;
}

bool isOpenApp(const codec::Bytes& apdu) {
  return apdu.size() >= 4 && apdu[0] == 0xE0 && apdu[1] == 0xD8 && apdu[2] == 0 && apdu[3] == 0;
}

}  // namespace

asio::awaitable<codec::Bytes> NativeLedgerTransport::exchange(codec::Bytes apdu) {
  nlohmann::json args;  // g++ 12: no braced lists inside coroutines
  args["apduHex"] = codec::toHex(apdu);
  auto answer = co_await hub_.invoker().invoke(commandsOf(kind_).exchange, std::move(args));
  // An answer that is not a string becomes empty bytes, which send then reports as lacking a
  // status word.
  std::string hex = answer.is_string() ? answer.get<std::string>() : std::string();
  std::string sw = hex.size() >= 4 ? hex.substr(hex.size() - 4) : hex;
  std::transform(sw.begin(), sw.end(), sw.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Successful exchanges are traced only when verbose; any other status always leaves a line.
  if (verbose || sw != "9000") {
    // Just the four header bytes are written, not the data, apart from the app name of an open-app
    // command. Opening "Ethereum" is logged with [Ethereum] and 13B, 5 header bytes plus 8
    // letters.
    std::string line =
        "apdu " + codec::toHex(codec::ByteView(apdu).first(std::min<std::size_t>(4, apdu.size())));
    if (isOpenApp(apdu)) line += " [" + openedAppName(apdu) + "]";
    line += " (" + std::to_string(apdu.size()) + "B, " + std::string(kindName(kind_)) + "#" +
            std::to_string(id_) + ") -> SW " + sw;
    hub_.tracer()(std::move(line));
  }
  codec::Bytes bytes = codec::fromHex(hex);
  // The observer also sees answers with an error status, because send checks the status only
  // afterwards.
  if (hub_.observer_) hub_.observer_(apdu, bytes);
  co_return bytes;
}

asio::awaitable<codec::Bytes> NativeLedgerTransport::send(std::uint8_t cla, std::uint8_t ins,
                                                          std::uint8_t p1, std::uint8_t p2,
                                                          codec::Bytes data,
                                                          std::vector<std::uint16_t> accepted) {
  // The length travels in one byte: 255 still fits, 256 would wrap to 0.
  if (data.size() >= 256)
    throw TransportError("data.length exceed 256 bytes limit. Got: " + std::to_string(data.size()),
                         "DataLengthTooBig");
  codec::Bytes apdu;
  apdu.reserve(5 + data.size());
  apdu.push_back(cla);
  apdu.push_back(ins);
  apdu.push_back(p1);
  apdu.push_back(p2);
  apdu.push_back(static_cast<std::uint8_t>(data.size()));
  apdu.insert(apdu.end(), data.begin(), data.end());
  codec::Bytes answer = co_await exchange(std::move(apdu));
  if (answer.size() < 2) throw Error("Ledger device: answer without a status word");
  // The status word is the last two bytes, high byte first: 0x69 0x85 gives 0x6985.
  const auto status =
      static_cast<std::uint16_t>((answer[answer.size() - 2] << 8) | answer[answer.size() - 1]);
  if (std::find(accepted.begin(), accepted.end(), status) == accepted.end())
    throw TransportStatusError(status);
  // The status word is still at the end, so callers must leave it out when they read the data.
  co_return answer;
}

asio::awaitable<codec::Bytes> NativeLedgerTransport::send(std::uint8_t cla, std::uint8_t ins,
                                                          std::uint8_t p1, std::uint8_t p2,
                                                          codec::Bytes data) {
  // A named vector, for the reason given at args in exchange.
  std::vector<std::uint16_t> ok(1, 0x9000);
  co_return co_await send(cla, ins, p1, p2, std::move(data), std::move(ok));
}

asio::awaitable<void> NativeLedgerTransport::close() {
  // Cleared before the host is asked, so the hub stops offering this transport even while the
  // disconnect is pending or if it fails.
  hub_.clearCurrent(this);
  co_await hub_.invoker().invoke(commandsOf(kind_).disconnect);
}

NativeLedgerTransport::MethodLock NativeLedgerTransport::lockMethod(std::string method) {
  // A second conversation fails at once and does not queue; the error names the method that holds
  // the lock. Interleaved APDUs would otherwise mix two multi-step commands.
  if (lockedBy_)
    throw TransportError("Ledger Device is busy (lock " + *lockedBy_ + ")", "TransportLocked");
  lockedBy_ = std::move(method);
  return MethodLock(lockedBy_);
}

}  // namespace pv::device
