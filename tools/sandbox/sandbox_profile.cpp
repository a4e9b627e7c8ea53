/*
 * Turns a JSON file into checked settings and simulated Ledgers, keeps credentials under separate
 * names, and lets the page answer unlock prompts. A verify call blocks its thread while the prompt
 * goes to the subscribed sinks as an event. The page's request, arriving on another thread, stores
 * the answer and wakes it. The endpoint hooks itself to the unlock object when constructed, and a
 * page subscribing later asks that object for a prompt still waiting.
 */
#include "tools/sandbox/sandbox_profile.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "tools/ledger-sim/sim_ble.hpp"
#include "tools/ledger-sim/sim_hid.hpp"

namespace pv::sandbox {

using nlohmann::json;

namespace {

std::string text(const json& j, const char* key, const std::string& where) {
  // Indexing a const json needs the key to exist, so contains has to come first.
  if (!j.contains(key) || !j[key].is_string() || j[key].get<std::string>().empty())
    throw Error(where + ": \"" + key + "\" must be a non-empty text");
  return j[key].get<std::string>();
}

// Both methods must append the same suffix, or a written secret would not be found again: service
// "pv" becomes "pv.sandbox", with the account unchanged.
class SuffixedCredentials final : public host::CredentialStore {
 public:
  explicit SuffixedCredentials(std::unique_ptr<host::CredentialStore> real) : real_(std::move(real)) {}
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    return real_->read(service + ".sandbox", account);
  }
  void write(const std::string& service, const std::string& account, const std::string& secret) override {
    real_->write(service + ".sandbox", account, secret);
  }

 private:
  std::unique_ptr<host::CredentialStore> real_;
};

std::string promptEvent(const std::string& reason) {
  json payload;
  payload["reason"] = reason;
  json event;
  event["topic"] = "sandbox.unlockPrompt";
  event["payload"] = std::move(payload);
  return event.dump();
}

}  // namespace

SandboxConfig loadSandboxConfig(const std::filesystem::path& file) {
  const std::string where = "sandbox file " + file.string();
  std::ifstream in(file);
  if (!in) throw Error(where + " cannot be read");
  // With exceptions off, a syntax error yields a discarded value, which the object check below
  // also rejects.
  const json doc = json::parse(in, nullptr, false);
  if (!doc.is_object()) throw Error(where + " is not a JSON object");
  SandboxConfig config;
  if (!doc.contains("endpoints") || !doc["endpoints"].is_object())
    throw Error(where + ": \"endpoints\" must be an object");
  for (const auto& [network, list] : doc["endpoints"].items()) {
    if (!list.is_array() || list.empty())
      throw Error(where + ": the endpoints of " + network + " must be a non-empty list");
    for (const auto& e : list) {
      if (!e.is_object()) throw Error(where + ": an endpoint of " + network + " is not an object");
      const auto url = text(e, "url", where);
      if (url.rfind("https://", 0) != 0) throw Error(where + ": endpoint " + url + " is not https");
      config.endpoints[network].push_back({text(e, "label", where), url});
    }
  }
  config.relayUrl = text(doc, "relayUrl", where);
  if (!doc.contains("ledgers") || !doc["ledgers"].is_array() || doc["ledgers"].empty())
    throw Error(where + ": \"ledgers\" must be a non-empty list");
  for (const auto& l : doc["ledgers"]) {
    if (!l.is_object()) throw Error(where + ": a ledger is not an object");
    SimulatedLedger ledger;
    ledger.name = text(l, "name", where);
    ledger.mnemonic = text(l, "mnemonic", where);
    ledger.bleId = text(l, "bleId", where);
    ledger.usb = l.value("usb", false);
    // Optional: if missing or not text, the path stays empty and sandboxLedgers mirrors no screen.
    if (l.contains("screenLog") && l["screenLog"].is_string()) ledger.screenLog = l["screenLog"];
    config.ledgers.push_back(std::move(ledger));
  }
  return config;
}

std::unique_ptr<host::CredentialStore> sandboxCredentials(std::unique_ptr<host::CredentialStore> real) {
  return std::make_unique<SuffixedCredentials>(std::move(real));
}

host::LedgerBackends sandboxLedgers(const std::vector<SimulatedLedger>& ledgers) {
  auto hid = std::make_shared<sim::SimHidBackend>();
  auto ble = std::make_shared<sim::SimBleBackend>();
  for (const auto& l : ledgers) {
    sim::SimConfig config;
    config.mnemonic = l.mnemonic;
    auto device = std::make_shared<sim::SimDevice>(config);
    if (!l.screenLog.empty()) device->mirrorScreenTo(l.screenLog);
    // Both backends get the same device object, so a ledger with usb set is one device reachable
    // two ways, not two copies.
    if (l.usb) hid->plug(device);
    sim::BlePeripheralOptions options;
    options.id = l.bleId;
    options.localName = l.name;
    ble->add(device, options);
  }
  host::LedgerBackends backends;
  backends.hid = hid;
  backends.ble = ble;
  return backends;
}

void SandboxUnlock::verify(const std::string& reason) {
  // Held through the whole wait, so a second caller queues here and cannot overwrite the reason or
  // answer of the open prompt.
  std::lock_guard one(oneAtATime_);
  std::function<void(const std::string&)> announce;
  {
    std::lock_guard lock(m_);
    if (closed_) throw CommandError("AppCanceled");
    reason_ = reason;
    answer_.reset();
    announce = announce_;
  }
  // Called without m_, which is not recursive, so the callback may itself call answer or
  // waitingReason. An answer given before the wait begins is not lost, because the wait tests
  // answer_ first.
  if (announce) announce(reason);
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return answer_.has_value() || closed_; });
  reason_.reset();
  // Tests the answer rather than closed_, so an answer stored before cancel still decides the
  // result.
  if (!answer_) throw CommandError("AppCanceled");
  const std::string word = *answer_;
  answer_.reset();
  if (word == "success") return;
  if (word == "cancel") throw CommandError("UserCanceled");
  throw CommandError("Authentication");
}

void SandboxUnlock::cancel() {
  std::lock_guard lock(m_);
  // Nothing sets this back, so later verify calls throw before announcing anything.
  closed_ = true;
  cv_.notify_all();
}

bool SandboxUnlock::answer(const std::string& word) {
  std::lock_guard lock(m_);
  // The first answer wins: until verify takes it, another one for the same prompt is refused.
  if (!reason_ || answer_) return false;
  answer_ = word;
  cv_.notify_all();
  return true;
}

std::optional<std::string> SandboxUnlock::waitingReason() const {
  std::lock_guard lock(m_);
  // An answered prompt no longer counts as waiting, even if verify has not yet woken to clear
  // reason_.
  return answer_ ? std::nullopt : reason_;
}

void SandboxUnlock::onPrompt(std::function<void(const std::string&)> announce) {
  std::lock_guard lock(m_);
  announce_ = std::move(announce);
}

struct SandboxPageEndpoint::Sinks {
  std::mutex m;
  std::map<int, Sink> all;
  int next = 0;
  void send(const std::string& event) {
    // Sinks run from a copy, outside the lock, so one may subscribe or drop its handle without
    // deadlocking on m.
    std::vector<Sink> copy;
    {
      std::lock_guard lock(m);
      for (auto& [id, sink] : all) copy.push_back(sink);
    }
    for (auto& sink : copy) sink(event);
  }
};

SandboxPageEndpoint::SandboxPageEndpoint(boundary::PageEndpoint& core, std::shared_ptr<SandboxUnlock> unlock)
    : core_(core), unlock_(std::move(unlock)), sinks_(std::make_shared<Sinks>()) {
  // A weak pointer, because the unlock object is shared and may outlive this endpoint; the
  // callback then does nothing.
  unlock_->onPrompt([sinks = std::weak_ptr<Sinks>(sinks_)](const std::string& reason) {
    if (auto s = sinks.lock()) s->send(promptEvent(reason));
  });
}

void SandboxPageEndpoint::request(std::string message, Sink reply) {
  const json req = json::parse(message, nullptr, false);
  // Text that is not a JSON object also goes to the core, unchanged.
  if (!req.is_object() || req.value("op", "") != "sandbox.answerUnlock") {
    core_.request(std::move(message), std::move(reply));
    return;
  }
  json out;
  out["id"] = req.contains("id") ? req["id"] : json(nullptr);
  const json args = req.value("args", json::object());
  const bool known = args.is_object() && args.size() == 1 && args.contains("answer") &&
                     args["answer"].is_string();
  const std::string word = known ? args["answer"].get<std::string>() : "";
  std::string error;
  if (word != "success" && word != "cancel" && word != "fail")
    error = "sandbox.answerUnlock takes answer: \"success\", \"cancel\" or \"fail\"";
  else if (!unlock_->answer(word))
    error = "No unlock prompt is waiting";
  out["ok"] = error.empty();
  if (error.empty()) out["result"] = nullptr;
  else out["error"]["message"] = error;
  reply(out.dump());
}

std::shared_ptr<void> SandboxPageEndpoint::subscribe(Sink sink) {
  auto coreHandle = core_.subscribe(sink);
  int id;
  {
    std::lock_guard lock(sinks_->m);
    id = sinks_->next++;
    sinks_->all[id] = sink;
  }
  // Asked only after the sink is registered, so a prompt opening in between is not missed; that
  // one may reach the sink twice.
  if (auto reason = unlock_->waitingReason()) sink(promptEvent(*reason));
  // Dropping the handle removes the sink, then releases the core's handle. It owns a share of the
  // sinks, so it may outlive the endpoint.
  struct Handle {
    std::shared_ptr<void> core;
    std::shared_ptr<Sinks> sinks;
    int id;
    ~Handle() {
      std::lock_guard lock(sinks->m);
      sinks->all.erase(id);
    }
  };
  return std::make_shared<Handle>(std::move(coreHandle), sinks_, id);
}

}  // namespace pv::sandbox
