#pragma once
// A simulated Ledger: its seed, lock state, dashboard and installed apps, the user's behaviour at
// confirmation prompts, the screen log and an optional APDU transcript. APDUs are answered one at
// a time on the device's own thread, like the real one's single core.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/ledger-sim/sim_app.hpp"

namespace pv::sim {

struct SimConfig {
  std::string mnemonic;
  std::string passphrase;
  std::string model = "Nano X";
  std::string firmwareVersion = "2.4.2";
  std::vector<AppInfo> apps = {{"Ethereum", "1.13.0"}, {"Tron", "0.8.1"}, {"Solana", "1.10.2"}};
  DeviceSettings settings;
};

enum class Decision { Approve, Reject };

struct ScreenEntry {
  std::string app;    // "BOLOS" on the dashboard
  std::string label;  // a field's label, or "Decision"
  std::string value;
  bool operator==(const ScreenEntry&) const = default;
};

struct Reply {
  Bytes answer;           // data and status word
  bool restarts = false;  // an app was opened or quit: the USB link drops after this answer
};

class SimDevice {
 public:
  explicit SimDevice(SimConfig config);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  void submit(Bytes apdu, std::function<void(Reply)> done);
  Reply exchange(Bytes apdu);  // submit and wait

  // The user's side.
  void setDecision(Decision decision);
  void setPromptDelay(std::chrono::milliseconds delay);  // time spent reading each prompt
  void setAnswerDelay(std::chrono::milliseconds delay);  // added before every answer
  void setLocked(bool locked);
  void setInstalled(const std::string& app, bool installed);
  void changeSettings(const std::function<void(DeviceSettings&)>& change);
  // Starts an app without the restart a host-opened one causes.
  void startApp(const std::string& app);
  std::string runningApp() const;

  const SimKeys& keys() const { return keys_; }
  const SimConfig& config() const { return config_; }

  std::vector<ScreenEntry> screen() const;
  void clearScreen();
  void mirrorScreenTo(const std::filesystem::path& file);
  // One "=> <command hex> <= <answer hex>" line appended per APDU.
  void recordTranscript(const std::filesystem::path& file);
  // Re-read before every APDU: lines "key=value" (decision, locked, promptMs, answerMs, install,
  // uninstall and the DeviceSettings flags by name), so a running sandbox can be steered.
  void followControlFile(const std::filesystem::path& file);

  // Framing faults the simulated transports saw; a correct host causes none.
  std::vector<std::string> protocolErrors() const;
  void noteProtocolError(const std::string& what);

 private:
  class Context;
  struct Job {
    Bytes apdu;
    std::function<void(Reply)> done;
  };
  void run(std::shared_ptr<std::atomic<bool>> gone);
  Reply process(const Bytes& raw, std::unique_lock<std::mutex>& lock);
  Reply dispatch(const Bytes& raw, std::unique_lock<std::mutex>& lock);
  void record(const std::string& label, const std::string& value);
  // Waits while letting tests change the device; false when the device is shutting down.
  bool pause(std::chrono::milliseconds delay, std::unique_lock<std::mutex>& lock);
  void applyControlFile();

  SimConfig config_;
  SimKeys keys_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Job> jobs_;
  Decision decision_ = Decision::Approve;
  std::chrono::milliseconds promptDelay_{0}, answerDelay_{0};
  bool locked_ = false;
  std::vector<std::string> installed_;
  std::string running_ = "BOLOS";
  std::unique_ptr<SimApp> app_;
  std::vector<ScreenEntry> screen_;
  std::vector<std::string> protocolErrors_;
  std::optional<std::filesystem::path> screenFile_, transcriptFile_, controlFile_;
  std::filesystem::file_time_type controlStamp_{};
  // Set when the device is destroyed from inside one of its own reply callbacks, which happens
  // when that callback dropped the last reference to it.
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  std::thread worker_;
};

}  // namespace pv::sim
