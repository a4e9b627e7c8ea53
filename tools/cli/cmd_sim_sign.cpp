// End-to-end signing against the simulated Ledger, through the real session layer, signer and
// host commands: what a developer runs when a signature does not verify.

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/codec/hex.hpp"
#include "app/device/device_session.hpp"
#include "app/device/evm_signer.hpp"
#include "app/device/metadata_source.hpp"
#include "app/device/solana_signer.hpp"
#include "app/device/tron_signer.hpp"
#include "app/core/busy_counter.hpp"
#include "app/core/invoke.hpp"
#include "app/core/local_store.hpp"
#include "app/core/persisted_state.hpp"
#include "app/core/trace.hpp"
#include "base/error.hpp"
#include "host/host.hpp"
#include "host/log/trace_log.hpp"
#include "tools/cli/cli.hpp"
#include "tools/ledger-sim/sim_ble.hpp"
#include "tools/ledger-sim/sim_device.hpp"
#include "tools/ledger-sim/sim_hid.hpp"

namespace {

using pv::cli::Args;

// Produces one signature from the simulated Ledger. Options and stdin become a SigningRequest, a
// Host is built over simulated device backends, and an event loop on a second thread runs a
// coroutine that connects, opens the chain's app and signs while the main thread waits. The two
// host services defined here stand in for a keychain and an owner prompt: one holds nothing, the
// other approves at once. A failure is kept as text until the loop is stopped and the thread
// joined, and only then thrown.
class NoCredentials final : public pv::host::CredentialStore {
 public:
  std::optional<std::string> read(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void write(const std::string&, const std::string&, const std::string&) override {}
};

// Returning without an exception means the owner was confirmed, so nothing waits for a person
// here.
class NoAuthenticator final : public pv::host::OwnerAuthenticator {
 public:
  void verify(const std::string&) override {}
};

// Piped input often ends in a newline, which is not part of the hex or JSON. For " 0xab\n" first
// is 1 and last is 4, so four characters are kept. Blank text is handled apart, as first is then
// npos and no valid start.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A scratch folder for the trace log and preferences, removed on the way out.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pv-sim-sign-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string, and the path is taken only
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw pv::Error("cannot create a temporary folder");
    path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

int simSign(const Args& args) {
  const std::string app = pv::cli::option(args, "--app");
  const std::string family = app == "eth" ? "evm" : app;
  if (family != "evm" && family != "tron" && family != "solana")
    throw pv::Error("--app must be eth, tron or solana");
  const bool typed = pv::cli::flag(args, "--typed-data");
  // Equal flags mean both or neither were given, so this demands exactly one of them for eth.
  if (family == "evm" && typed == pv::cli::flag(args, "--tx"))
    throw pv::Error("--app eth needs either --typed-data or --tx");

  pv::domain::SigningRequest request;
  request.derivationPath = pv::cli::optionOr(args, "--path", "");
  const std::string input = trimmed(pv::cli::readStdin());
  if (typed)
    request.typedData = input;
  else
    request.payload = pv::codec::fromHex(input);
  if (family == "tron" && pv::cli::flag(args, "--by-hash")) request.signByHash = true;

  // Declared before the host, stores and session, so the folder is removed after they are gone.
  // The environment variable is set before the loop thread starts, because setenv must not race
  // with other threads reading the environment.
  Scratch scratch;
  ::setenv("XDG_STATE_HOME", (scratch.path / "state").c_str(), 1);

  pv::sim::SimConfig config;
  config.mnemonic = pv::cli::option(args, "--mnemonic");
  auto device = std::make_shared<pv::sim::SimDevice>(config);
  auto hid = std::make_shared<pv::sim::SimHidBackend>();
  // The device is attached to the HID backend only, before the session looks for one; the BLE
  // backend has nothing added to it here.
  hid->plug(device);
  pv::host::LedgerBackends backends;
  backends.hid = hid;
  backends.ble = std::make_shared<pv::sim::SimBleBackend>();
  auto host = std::make_unique<pv::host::Host>(std::make_unique<NoCredentials>(),
                                               std::make_unique<NoAuthenticator>(), backends);
  // No unlock step is run in this tool, so the lock state is opened directly.
  host->state().get<pv::host::AppLock>().unlocked = true;

  asio::io_context loop;
  // Without the guard run() would return as soon as it found no work, possibly before the
  // coroutine is spawned.
  auto work = asio::make_work_guard(loop);
  std::thread thread([&] { loop.run(); });
  pv::app::Invoker invoker(host->dispatcher(), loop.get_executor());
  pv::app::Tracer tracer(invoker);
  pv::app::LocalStore local(scratch.path / "preferences.json");
  pv::app::PersistedState persisted(loop, invoker, local);
  pv::app::BusyCounter busy;

  pv::device::MetadataConfig metadataConfig;
  std::unique_ptr<pv::device::MetadataSource> metadata;
  if (auto dir = pv::cli::optionOr(args, "--metadata", ""); !dir.empty())
    metadata = std::make_unique<pv::device::LocalMetadataSource>(dir, metadataConfig);
  else
    metadata = std::make_unique<pv::device::EmptyMetadataSource>();

  pv::device::DeviceTimings timings;
  timings.reattachPause = std::chrono::milliseconds(400);  // the simulator is back after 300 ms
  pv::device::DeviceSession session(invoker, tracer, persisted, busy, *metadata, metadataConfig,
                                    timings);

  std::mutex transcriptMutex;
  std::optional<std::ofstream> transcript;
  if (auto file = pv::cli::optionOr(args, "--transcript", ""); !file.empty()) {
    transcript.emplace(file, std::ios::trunc);
    if (!*transcript) throw pv::Error("cannot write " + file);
    // Installed before the signing starts, so the exchanges made while connecting and opening the
    // app are recorded as well. The callback holds the mutex and the stream by reference, so both
    // must outlive the running loop.
    session.hub().observeExchanges([&](const pv::codec::Bytes& apdu,
                                       const pv::codec::Bytes& answer) {
      std::lock_guard lock(transcriptMutex);
      *transcript << "> " << pv::codec::toHex(apdu) << " < " << pv::codec::toHex(answer) << "\n";
    });
  }

  std::optional<pv::domain::SignedResult> result;
  std::string failure;
  try {
    // get() blocks this thread while the loop thread runs the coroutine, so the locals captured by
    // reference stay alive. The order is fixed: a connected device, then the right app on it, then
    // the signer. An exception in the coroutine comes out of get().
    result = asio::co_spawn(
                 loop,
                 [&]() -> asio::awaitable<pv::domain::SignedResult> {
                   const auto chain = pv::domain::chainFamily(family);
                   co_await session.ensureConnected(chain);
                   co_await session.ensureChainApp(chain);
                   co_return co_await session.signer(chain).sign(request);
                 },
                 asio::use_future)
                 .get();
  } catch (const std::exception& e) {
    // Not rethrown here: leaving the function with the thread still joinable would terminate the
    // process.
    failure = e.what();
  }

  work.reset();
  // Dropping the guard lets run() end when idle; stop() also ends it when timers or other handlers
  // are still pending.
  loop.stop();
  thread.join();
  // The host goes only after the join, since the invoker was built on its dispatcher and a handler
  // on the loop could still be calling it.
  host.reset();
  if (transcript) transcript->flush();
  // Printed before the failure is thrown, so the log is there for a failed signature too.
  if (pv::cli::flag(args, "--log")) {
    std::ifstream log(pv::host::traceLogPath());
    std::cerr << log.rdbuf();
  }
  if (!result) throw pv::Error(failure);
  // Only EVM signatures get the 0x prefix; the others are printed as bare hex.
  std::cout << pv::codec::toHex(result->signature, family == "evm") << "\n"
            << result->signerAddress << "\n";
  return 0;
}

const pv::cli::CliCommand simSignCommand{
    "sim-sign",
    "--mnemonic \"<words>\" --app eth --typed-data|--tx | --app tron [--by-hash] | --app solana "
    "[--path P] [--metadata DIR] [--transcript FILE] [--log]   (signs stdin on the simulated "
    "Ledger: EIP-712 JSON, an unsigned EIP-1559 transaction, raw_data_hex or a Solana message in "
    "hex; prints the signature, then the signer address)",
    simSign};

}  // namespace
