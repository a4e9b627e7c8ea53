#pragma once
// The relay's one SQLite file (write-ahead log): envelopes by mailbox, proposal key and envelope
// hash, each body kept byte for byte. One writer at a time; readers run beside it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "relay/envelope_address.hpp"
#include "relay/relay_limits.hpp"

namespace pv::relay {

class Database;
class Statement;

using TimePoint = std::chrono::system_clock::time_point;

enum class PutOutcome {
  Stored,     // new
  Unchanged,  // the same text was already there; its age starts again
  Conflict,   // another text holds that address
};

class RelayStore {
 public:
  // Creates the file when missing; throws pv::Error for a file that is no store of this relay.
  RelayStore(const std::filesystem::path& file, RelayLimits limits);
  ~RelayStore();
  RelayStore(const RelayStore&) = delete;
  RelayStore& operator=(const RelayStore&) = delete;

  PutOutcome put(const EnvelopeAddress& address, std::string_view text, TimePoint now);
  // Every envelope of the mailbox, in order of arrival.
  std::vector<std::string> list(std::string_view mailbox);
  // Deletes what outlived the retention; returns how many envelopes went.
  std::size_t sweep(TimePoint now);

 private:
  struct Writer;
  struct Reader;
  std::unique_ptr<Reader> takeReader();
  void giveBack(std::unique_ptr<Reader> reader);

  std::filesystem::path file_;
  RelayLimits limits_;
  std::mutex writeMutex_;
  std::unique_ptr<Writer> writer_;
  std::mutex readersMutex_;
  std::vector<std::unique_ptr<Reader>> idleReaders_;
};

}  // namespace pv::relay
