/*
 * Plays the USB side of simulated Ledgers, turning HID reports into APDUs and answers back into
 * reports. The host takes a path from enumerate, opens it, and writes reports until a command is
 * complete; the device then answers on its own thread into the handle's link, where read picks it
 * up. An answer that restarts the device also moves it to a new path after a delay, so the host
 * must enumerate and open again. Where both locks are needed, the backend's is taken before the
 * link's.
 */
#include "tools/ledger-sim/sim_hid.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>

#include "base/error.hpp"

namespace pv::sim {

using Clock = std::chrono::steady_clock;
using Report = std::array<std::uint8_t, 64>;

// The input side of one open handle, shared by the handle, which reads it, and the reply callback,
// which fills it from the device's thread. The mutex guards both inbox and dead; once dead is set
// it stays set, so a host has to open a new handle.
struct SimHidBackend::Link {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Report> inbox;
  bool dead = false;

  void kill() {
    std::lock_guard lock(mutex);
    dead = true;
    cv.notify_all();
  }
};

// A device's place on the bus. It stays in slots_ after an unplug, so plugging the same device in
// again keeps its serial and only raises the generation. Links are held weakly: closing a handle
// frees its link without telling the slot.
struct SimHidBackend::Slot {
  std::shared_ptr<SimDevice> device;
  int serial = 0;
  int generation = 0;
  bool plugged = true;
  Clock::time_point availableAt{};
  std::vector<std::weak_ptr<Link>> links;

  void killLinks() {
    for (auto& w : links)
      if (auto l = w.lock()) l->kill();
    links.clear();
  }
};

namespace {

std::string openFailure(const std::string& path, const char* why) {
  return "Failed to open a device with path '" + path + "': " + why;
}

// The device's side of the framing: it reassembles the command, answers on the channel the host
// used, and notes every framing fault it sees.
class SimHidHandle : public host::HidHandle {
 public:
  SimHidHandle(std::shared_ptr<SimHidBackend> backend, std::shared_ptr<SimHidBackend::Slot> slot,
               std::shared_ptr<SimHidBackend::Link> link)
      : backend_(std::move(backend)), slot_(std::move(slot)), link_(std::move(link)) {}

  ~SimHidHandle() override { link_->kill(); }

  void setBlocking(bool) override {}

  int write(std::span<const std::uint8_t> report) override {
    {
      // Held for this check only, so the device's thread can go on filling the inbox while the
      // report is parsed.
      std::lock_guard lock(link_->mutex);
      if (link_->dead) return -1;
    }
    auto& device = *slot_->device;
    if (report.size() != 65 || report[0] != 0x00) {
      device.noteProtocolError("HID output report of " + std::to_string(report.size()) +
                               " bytes or with a report id");
      return -1;
    }
    // Both numbers are big-endian. After the report id come channel (2 bytes), tag (1) and
    // sequence (2); the first report of a command adds a 2-byte length.
    const std::uint16_t channel = report[1] << 8 | report[2];
    const std::uint16_t sequence = report[4] << 8 | report[5];
    if (report[3] != 0x05) {
      device.noteProtocolError("HID tag " + std::to_string(report[3]));
      return static_cast<int>(report.size());
    }
    if (sequence != expected_) {
      device.noteProtocolError("HID sequence " + std::to_string(sequence) + ", expected " +
                               std::to_string(expected_));
      // The partial command is dropped, so the host has to begin again at sequence 0. The write
      // still reports success, since the report itself was delivered.
      reset();
      return static_cast<int>(report.size());
    }
    std::size_t start = 6;
    if (sequence == 0) {
      length_ = std::size_t{report[6]} << 8 | report[7];
      message_.clear();
      start = 8;
    }
    // Padding at the end of the last report is cut off here. A 100-byte command takes 57 bytes
    // from the first report (65 - 8) and the remaining 43 of the 59 available in the second.
    const std::size_t take = std::min(report.size() - start, length_ - message_.size());
    message_.insert(message_.end(), report.begin() + start, report.begin() + start + take);
    ++expected_;
    if (message_.size() == length_) {
      answerLater(std::move(message_), channel);
      reset();
    }
    return static_cast<int>(report.size());
  }

  int read(std::span<std::uint8_t> buffer, int timeoutMs) override {
    std::unique_lock lock(link_->mutex);
    // The predicate is checked before sleeping, so a report queued earlier is returned at once,
    // and a timeout of 0 merely polls.
    link_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return !link_->inbox.empty() || link_->dead; });
    // What the device sent before it dropped off the bus is still read.
    if (!link_->inbox.empty()) {
      const Report r = link_->inbox.front();
      link_->inbox.pop_front();
      const std::size_t n = std::min(buffer.size(), r.size());
      std::copy_n(r.begin(), n, buffer.begin());
      return static_cast<int>(n);
    }
    // 0 means the wait timed out and the handle still works; -1 means the link is gone.
    return link_->dead ? -1 : 0;
  }

 private:
  void reset() {
    expected_ = 0;
    length_ = 0;
    message_.clear();
  }

  void answerLater(Bytes apdu, std::uint16_t channel) {
    // The device's queue holds this callback and the slot holds the device, so strong pointers
    // here would make a cycle and could keep everything alive after the host let go.
    std::weak_ptr<SimHidBackend::Link> weakLink = link_;
    std::weak_ptr<SimHidBackend> weakBackend = backend_;
    std::weak_ptr<SimHidBackend::Slot> weakSlot = slot_;
    slot_->device->submit(std::move(apdu), [=](Reply reply) {
      auto link = weakLink.lock();
      if (reply.restarts) {
        // Off the bus for every other handle and under a new path before this answer is read.
        auto backend = weakBackend.lock();
        auto slot = weakSlot.lock();
        // This comes before the link's own lock is taken, because restart locks the backend and
        // then other links; the reverse order could deadlock with unplug. It also runs when the
        // answering handle is already closed.
        if (backend && slot) backend->restart(*slot, link.get());
      }
      if (!link) return;
      Bytes message{static_cast<std::uint8_t>(reply.answer.size() >> 8),
                    static_cast<std::uint8_t>(reply.answer.size())};
      message.insert(message.end(), reply.answer.begin(), reply.answer.end());
      std::lock_guard lock(link->mutex);
      std::uint16_t sequence = 0;
      // The 2-byte length goes in front of the answer, and each report carries up to 59 bytes. A
      // 67-byte answer makes a 69-byte message: 59 bytes in report 0 and 10 in report 1, the rest
      // zero.
      for (std::size_t offset = 0; offset < message.size(); offset += 59, ++sequence) {
        Report r{};
        r[0] = channel >> 8;
        r[1] = channel & 0xFF;
        r[2] = 0x05;
        r[3] = sequence >> 8;
        r[4] = sequence & 0xFF;
        const std::size_t n = std::min<std::size_t>(59, message.size() - offset);
        std::copy_n(message.begin() + offset, n, r.begin() + 5);
        link->inbox.push_back(r);
      }
      // The answer is still read; whatever comes after it finds the link gone.
      if (reply.restarts) link->dead = true;
      link->cv.notify_all();
    });
  }

  std::shared_ptr<SimHidBackend> backend_;
  std::shared_ptr<SimHidBackend::Slot> slot_;
  std::shared_ptr<SimHidBackend::Link> link_;
  // Reassembly state of the command being written. No lock guards it, so a handle expects one
  // writing thread at a time.
  std::uint16_t expected_ = 0;
  std::size_t length_ = 0;
  Bytes message_;
};

}  // namespace

SimHidBackend::SimHidBackend(std::chrono::milliseconds reenumerateDelay)
    : reenumerateDelay_(reenumerateDelay) {}

void SimHidBackend::plug(std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(mutex_);
  for (auto& s : slots_) {
    if (s->device == device) {
      s->plugged = true;
      ++s->generation;
      s->availableAt = Clock::now();
      return;
    }
  }
  auto slot = std::make_shared<Slot>();
  slot->device = std::move(device);
  slot->serial = static_cast<int>(slots_.size()) + 1;
  slots_.push_back(std::move(slot));
}

void SimHidBackend::unplug(const SimDevice& device) {
  std::lock_guard lock(mutex_);
  for (auto& s : slots_) {
    if (s->device.get() != &device) continue;
    s->plugged = false;
    s->killLinks();
  }
}

// Runs on the device's thread from the reply callback, which must not hold a link lock. The
// answering link is spared so its answer can still be queued; the callback marks it dead
// afterwards. With a null answering link, each live link is killed.
void SimHidBackend::restart(Slot& slot, const Link* answering) {
  std::lock_guard lock(mutex_);
  for (auto& w : slot.links) {
    auto l = w.lock();
    if (l && l.get() != answering) l->kill();
  }
  slot.links.clear();
  ++slot.generation;
  slot.availableAt = Clock::now() + reenumerateDelay_;
}

void SimHidBackend::addForeignInterface(host::HidInterfaceInfo info) {
  std::lock_guard lock(mutex_);
  foreign_.push_back(std::move(info));
}

void SimHidBackend::failNextOpens(int count) {
  std::lock_guard lock(mutex_);
  failOpens_ = count;
}

// Serial 1 in generation 2 gives "/dev/sim-hidraw1.2". Raising the generation is what makes an old
// path stop matching in open. Callers hold mutex_.
std::string SimHidBackend::ledgerPath(const Slot& slot) const {
  return "/dev/sim-hidraw" + std::to_string(slot.serial) + "." + std::to_string(slot.generation);
}

std::string SimHidBackend::pathOf(const SimDevice& device) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : slots_)
    if (s->device.get() == &device) return ledgerPath(*s);
  return {};
}

int SimHidBackend::successfulOpens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::vector<host::HidInterfaceInfo> SimHidBackend::enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<host::HidInterfaceInfo> out = foreign_;
  const auto now = Clock::now();
  for (const auto& s : slots_) {
    // A restarting device is missing from the list until its delay has passed, and open applies
    // the same test.
    if (!s->plugged || now < s->availableAt) continue;
    const std::string path = ledgerPath(*s);
    out.push_back({path + "-fido", 0x2C97, 0x4015, 0xF1D0, s->device->config().model});
    out.push_back({path, 0x2C97, 0x4015, 0xFFA0, s->device->config().model});
  }
  return out;
}

std::unique_ptr<host::HidHandle> SimHidBackend::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The injected failure comes before the path lookup, so any open uses one up, even for an
  // unknown path.
  if (failOpens_ > 0) {
    --failOpens_;
    throw Error(openFailure(path, "Permission denied"));
  }
  const auto now = Clock::now();
  for (const auto& s : slots_) {
    if (!s->plugged || now < s->availableAt || ledgerPath(*s) != path) continue;
    auto link = std::make_shared<Link>();
    s->links.push_back(link);
    ++opens_;
    // shared_from_this needs the backend to be owned by a shared_ptr; the handle then keeps the
    // backend alive.
    return std::make_unique<SimHidHandle>(shared_from_this(), s, std::move(link));
  }
  throw Error(openFailure(path, "No such file or directory"));
}

}  // namespace pv::sim
