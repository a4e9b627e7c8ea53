/*
 * Runs the simulated device: a worker thread takes commands from a queue in order, answers each
 * from the dashboard or the running app, and hands the reply to the callback. Before each command
 * it rereads the control file if that changed, then waits out the answer delay. One mutex guards
 * the state and is held while a command is processed, except during the timed waits, which is when
 * tests can change the decision or lock the device mid-command. Callbacks run with it released.
 */
#include "tools/ledger-sim/sim_device.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include "app/codec/hex.hpp"

namespace pv::sim {
namespace {

constexpr const char* kDashboard = "BOLOS";

std::unique_ptr<SimApp> makeApp(const AppInfo& info) {
  if (info.name == "Ethereum") return makeEthereumApp(info);
  if (info.name == "Tron") return makeTronApp(info);
  if (info.name == "Solana") return makeSolanaApp(info);
  return nullptr;
}

// Opened and closed per line, so the text is in the file when the call returns and another process
// can follow it.
void appendLine(const std::filesystem::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

}  // namespace

// Missing parts stay 0 and stoi stops at the first non-digit: "1.10" gives {1, 10, 0} and
// "1.10.3-rc" gives {1, 10, 3}.
std::array<std::uint8_t, 3> versionParts(const std::string& version) {
  std::array<std::uint8_t, 3> out{};
  std::istringstream in(version);
  std::string part;
  for (std::size_t i = 0; i < 3 && std::getline(in, part, '.'); ++i) {
    try {
      out[i] = static_cast<std::uint8_t>(std::stoi(part));
    } catch (const std::exception&) {
      out[i] = 0;
    }
  }
  return out;
}

// The app's view of the device for one command. It reaches straight into the members without
// locking, since the worker already holds the mutex; lock_ is kept so that confirm() can let go of
// it while the prompt is up.
class SimDevice::Context : public AppContext {
 public:
  Context(SimDevice& d, std::unique_lock<std::mutex>& lock) : d_(d), lock_(lock) {}
  const SimKeys& keys() const override { return d_.keys_; }
  const DeviceSettings& settings() const override { return d_.config_.settings; }
  void show(const std::string& label, const std::string& value) override {
    d_.record(label, value);
  }
  bool confirm(const std::string& title, const Fields& fields) override {
    d_.record("Review", title);
    for (const auto& [label, value] : fields) d_.record(label, value);
    // At shutdown this counts as not approved and no decision is recorded; run() then drops the
    // reply.
    if (!d_.pause(d_.promptDelay_, lock_)) return false;
    // Read only now: a test may change its mind while the prompt is up.
    const bool approved = d_.decision_ == Decision::Approve;
    d_.record("Decision", approved ? "Approve" : "Reject");
    return approved;
  }

 private:
  SimDevice& d_;
  std::unique_lock<std::mutex>& lock_;
};

SimDevice::SimDevice(SimConfig config)
    : config_(std::move(config)), keys_(mnemonicToSeed(config_.mnemonic, config_.passphrase)) {
  for (const auto& app : config_.apps) installed_.push_back(app.name);
  // Started last, when the keys and the installed list are ready. The thread gets its own share of
  // gone_, because that flag may have to outlive the device.
  worker_ = std::thread([this, gone = gone_] { run(gone); });
}

SimDevice::~SimDevice() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  // The last owner can let go inside a reply callback, which puts this destructor on the worker
  // thread itself. Joining would then wait for itself, so the thread is detached and told through
  // gone_ not to touch the members again.
  if (worker_.get_id() == std::this_thread::get_id()) {
    *gone_ = true;
    worker_.detach();
  } else {
    worker_.join();
  }
}

void SimDevice::submit(Bytes apdu, std::function<void(Reply)> done) {
  std::lock_guard lock(mutex_);
  jobs_.push_back({std::move(apdu), std::move(done)});
  cv_.notify_all();
}

// Blocks until the worker has replied, so it must not be called from a reply callback, where the
// worker would wait for itself. The promise is shared because std::function needs a copyable
// target.
Reply SimDevice::exchange(Bytes apdu) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  submit(std::move(apdu), [promise](Reply r) { promise->set_value(std::move(r)); });
  return future.get();
}

void SimDevice::run(std::shared_ptr<std::atomic<bool>> gone) {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    Reply reply = process(job.apdu, lock);
    if (stopping_) return;
    // The callback may submit another command, take its own locks or even destroy this device;
    // none of that works with the mutex held.
    lock.unlock();
    job.done(std::move(reply));
    if (*gone) return;  // `this` no longer exists
    lock.lock();
  }
}

// Gives up the mutex while waiting and returns false once the device is stopping. A delay of zero
// neither waits nor releases the mutex.
bool SimDevice::pause(std::chrono::milliseconds delay, std::unique_lock<std::mutex>& lock) {
  if (delay.count() > 0) cv_.wait_for(lock, delay, [&] { return stopping_; });
  return !stopping_;
}

Reply SimDevice::process(const Bytes& raw, std::unique_lock<std::mutex>& lock) {
  applyControlFile();
  pause(answerDelay_, lock);
  Reply reply = dispatch(raw, lock);
  if (transcriptFile_) {
    appendLine(*transcriptFile_, "=> " + codec::toHex(raw) + " <= " + codec::toHex(reply.answer));
  }
  return reply;
}

// Order matters: malformed commands are refused first, then everything while locked, then B0 01
// and B0 A7 are answered with or without an app open, and what is left goes to the dashboard or
// the app. The second Reply member is set to true where a command switches between the two.
Reply SimDevice::dispatch(const Bytes& raw, std::unique_lock<std::mutex>& lock) {
  const auto apdu = parseApdu(raw);
  if (!apdu) return {withStatus({}, sw::kWrongLength)};
  if (locked_) return {withStatus({}, sw::kLocked)};

  if (apdu->cla == 0xB0 && apdu->ins == 0x01) {
    const AppInfo current =
        app_ ? *std::find_if(config_.apps.begin(), config_.apps.end(),
                             [&](const AppInfo& a) { return a.name == running_; })
             : AppInfo{kDashboard, config_.firmwareVersion};
    // Each string follows its one-byte length: the dashboard's name goes out as 05 and then BOLOS.
    Bytes out{0x01, static_cast<std::uint8_t>(current.name.size())};
    out.insert(out.end(), current.name.begin(), current.name.end());
    out.push_back(static_cast<std::uint8_t>(current.version.size()));
    out.insert(out.end(), current.version.begin(), current.version.end());
    out.insert(out.end(), {0x01, 0x00});
    return {withStatus(std::move(out), sw::kOk)};
  }
  if (apdu->cla == 0xB0 && apdu->ins == 0xA7) {
    if (!app_) return {withStatus({}, sw::kOk)};
    app_.reset();
    running_ = kDashboard;
    record("Dashboard", "App closed");
    return {withStatus({}, sw::kOk), true};
  }

  if (!app_) {
    if (apdu->cla == 0xE0 && apdu->ins == 0xD8) {
      const std::string name(apdu->data.begin(), apdu->data.end());
      const bool installed = std::count(installed_.begin(), installed_.end(), name) > 0;
      const auto info = std::find_if(config_.apps.begin(), config_.apps.end(),
                                     [&](const AppInfo& a) { return a.name == name; });
      // The name must be both installed and configured, and makeApp must know it. On failure app_
      // stays null, so the dashboard remains in charge.
      if (!installed || info == config_.apps.end() || !(app_ = makeApp(*info)))
        return {withStatus({}, sw::kAppNotInstalled)};
      running_ = name;
      record("Dashboard", "Open " + name);
      return {withStatus({}, sw::kOk), true};
    }
    return {withStatus({}, apdu->cla == 0xE0 ? sw::kAppNotOpen : sw::kClaNotSupported)};
  }

  Context context(*this, lock);
  try {
    return {withStatus(app_->handle(*apdu, context), sw::kOk)};
  } catch (const StatusError& e) {
    return {withStatus({}, e.status)};
  } catch (const std::exception&) {
    // Data the app cannot make sense of.
    return {withStatus({}, sw::kInvalidData)};
  }
}

// Filed under running_ as it stands at that moment, which is why dispatch() sets it first: closing
// an app is logged under BOLOS, opening one under its own name.
void SimDevice::record(const std::string& label, const std::string& value) {
  screen_.push_back({running_, label, value});
  if (screenFile_) appendLine(*screenFile_, running_ + " | " + label + " | " + value);
}

void SimDevice::setDecision(Decision decision) {
  std::lock_guard lock(mutex_);
  decision_ = decision;
}
void SimDevice::setPromptDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  promptDelay_ = delay;
}
void SimDevice::setAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  answerDelay_ = delay;
}
void SimDevice::setLocked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}
void SimDevice::setInstalled(const std::string& app, bool installed) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps the list free of duplicates when an installed app is installed again.
  // Removal does not close a running app.
  std::erase(installed_, app);
  if (installed) installed_.push_back(app);
}
// The callback runs with the mutex held, so it must not call back into the device.
void SimDevice::changeSettings(const std::function<void(DeviceSettings&)>& change) {
  std::lock_guard lock(mutex_);
  change(config_.settings);
}
void SimDevice::startApp(const std::string& app) {
  std::lock_guard lock(mutex_);
  const auto info = std::find_if(config_.apps.begin(), config_.apps.end(),
                                 [&](const AppInfo& a) { return a.name == app; });
  if (info == config_.apps.end()) return;
  app_ = makeApp(*info);
  running_ = app;
}
std::string SimDevice::runningApp() const {
  std::lock_guard lock(mutex_);
  return running_;
}
std::vector<ScreenEntry> SimDevice::screen() const {
  std::lock_guard lock(mutex_);
  return screen_;
}
void SimDevice::clearScreen() {
  std::lock_guard lock(mutex_);
  screen_.clear();
}
void SimDevice::mirrorScreenTo(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  screenFile_ = file;
}
void SimDevice::recordTranscript(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  transcriptFile_ = file;
}
void SimDevice::followControlFile(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  controlFile_ = file;
}
std::vector<std::string> SimDevice::protocolErrors() const {
  std::lock_guard lock(mutex_);
  return protocolErrors_;
}
void SimDevice::noteProtocolError(const std::string& what) {
  std::lock_guard lock(mutex_);
  protocolErrors_.push_back(what);
}

// Called by the worker with the mutex held. The file holds key=value lines without blanks around
// the sign; unknown keys and lines with no = are skipped. It is applied again when its write time
// differs from the last one seen, so values set through the methods above hold until the file next
// changes.
void SimDevice::applyControlFile() {
  if (!controlFile_) return;
  std::error_code ec;
  const auto stamp = std::filesystem::last_write_time(*controlFile_, ec);
  if (ec || stamp == controlStamp_) return;
  controlStamp_ = stamp;
  std::ifstream in(*controlFile_);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const bool on = value == "1" || value == "true" || value == "on";
    // Reads leading digits, so "250ms" gives 250; text that is no number gives 0.
    const auto number = [&] {
      try {
        return std::chrono::milliseconds(std::stoll(value));
      } catch (const std::exception&) {
        return std::chrono::milliseconds(0);
      }
    };
    auto& s = config_.settings;
    // A value other than "reject" approves.
    if (key == "decision")
      decision_ = value == "reject" ? Decision::Reject : Decision::Approve;
    else if (key == "locked")
      locked_ = on;
    else if (key == "promptMs")
      promptDelay_ = number();
    else if (key == "answerMs")
      answerDelay_ = number();
    else if (key == "uninstall")
      std::erase(installed_, value);
    else if (key == "install" && std::count(installed_.begin(), installed_.end(), value) == 0)
      installed_.push_back(value);
    else if (key == "ethBlindSigning")
      s.ethBlindSigning = on;
    else if (key == "ethVerboseEip712")
      s.ethVerboseEip712 = on;
    else if (key == "tronSignByHash")
      s.tronSignByHash = on;
    else if (key == "tronCustomContracts")
      s.tronCustomContracts = on;
    else if (key == "tronAllowData")
      s.tronAllowData = on;
    else if (key == "solanaBlindSigning")
      s.solanaBlindSigning = on;
    else if (key == "ethTypedDataVParity")
      s.ethTypedDataVParity = on;
  }
}

}  // namespace pv::sim
