#include "relay/relay_store.hpp"

#include <sqlite3.h>

#include "base/error.hpp"
#include "relay/sqlite.hpp"

namespace pv::relay {
namespace {

constexpr int kSchemaVersion = 1;

// Small columns first, so scans by age or address rarely touch the pages of a body.
constexpr const char* kSchema = R"sql(
CREATE TABLE envelopes (
  id INTEGER PRIMARY KEY,
  mailbox TEXT NOT NULL,
  proposal_key TEXT NOT NULL,
  envelope_hash TEXT NOT NULL,
  posted_at INTEGER NOT NULL,
  body BLOB NOT NULL,
  UNIQUE (mailbox, proposal_key, envelope_hash)
);
CREATE INDEX envelopes_by_mailbox_age ON envelopes (mailbox, posted_at);
CREATE INDEX envelopes_by_age ON envelopes (posted_at);
PRAGMA user_version = 1;
)sql";

std::int64_t millis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t userVersion(Database& db) {
  Statement s(db, "PRAGMA user_version");
  return s.step() ? s.integer(0) : 0;
}

// Readies the writing connection: the file in the current format (a file of another kind is
// refused before anything is written to it), its journal and syncing. True, so it can initialise
// a member.
bool prepareWriter(Database& db) {
  const auto version = userVersion(db);
  if (version > kSchemaVersion)
    throw Error("it was written by a newer relay (format " + std::to_string(version) + ")");
  if (version == 0) {
    Statement tables(db, "SELECT count(*) FROM sqlite_schema");
    if (tables.step() && tables.integer(0) != 0)
      throw Error("the file holds another application's database");
  }
  // Documents of one or two KiB leave a third of a 4 KiB page unused; 8 KiB pages waste less.
  if (version == 0) db.exec("PRAGMA page_size = 8192");
  {
    Statement mode(db, "PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.bytes(0) != "wal") throw Error("write-ahead logging is unavailable");
  }
  // The writer reads the pages it changes straight from the operating system's cache instead of
  // copying them in: twice the pushes per second under load. Readers stay with plain reads,
  // which serve large pulls faster than a mapping per connection.
  db.exec("PRAGMA mmap_size = 268435456");
  // A commit survives the process at once and the machine after the next checkpoint; a lost
  // envelope comes back with its sender's next push.
  db.exec("PRAGMA synchronous = NORMAL");
  if (version == 0) {
    Transaction t(db);
    db.exec(kSchema);
    t.commit();
  }
  return true;
}

}  // namespace

struct RelayStore::Writer {
  explicit Writer(const std::filesystem::path& file) : db(file, true), ready(prepareWriter(db)) {}

  Database db;
  bool ready;  // before any statement below is prepared
  Statement find{db,
                 "SELECT id, body FROM envelopes WHERE mailbox = ?1 AND proposal_key = ?2 AND "
                 "envelope_hash = ?3"};
  Statement touch{db, "UPDATE envelopes SET posted_at = max(posted_at, ?2) WHERE id = ?1"};
  Statement insert{db,
                   "INSERT INTO envelopes (mailbox, proposal_key, envelope_hash, posted_at, body) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)"};
  Statement trimProposal{db,
                         "DELETE FROM envelopes WHERE id IN (SELECT id FROM envelopes WHERE "
                         "mailbox = ?1 AND proposal_key = ?2 ORDER BY posted_at DESC, id DESC "
                         "LIMIT -1 OFFSET ?3)"};
  Statement trimMailbox{db,
                        "DELETE FROM envelopes WHERE id IN (SELECT id FROM envelopes WHERE "
                        "mailbox = ?1 ORDER BY posted_at DESC, id DESC LIMIT -1 OFFSET ?2)"};
  Statement sweepAll{db, "DELETE FROM envelopes WHERE posted_at < ?1"};
  Statement sweepProbes{db,
                        "DELETE FROM envelopes WHERE substr(mailbox, 1, 5) = 'probe' AND "
                        "posted_at < ?1"};
};

struct RelayStore::Reader {
  explicit Reader(const std::filesystem::path& file) : db(file, false) {}
  Database db;
  Statement list{db, "SELECT body FROM envelopes WHERE mailbox = ?1 ORDER BY id"};
};

RelayStore::RelayStore(const std::filesystem::path& file, RelayLimits limits)
    : file_(file), limits_(limits) {
  try {
    writer_ = std::make_unique<Writer>(file);
  } catch (const Error& e) {
    throw Error("cannot open the store " + file.string() + ": " + e.what());
  }
}

RelayStore::~RelayStore() = default;

PutOutcome RelayStore::put(const EnvelopeAddress& address, std::string_view text, TimePoint now) {
  std::lock_guard lock(writeMutex_);
  auto& w = *writer_;
  Transaction t(w.db);
  w.find.reset();
  w.find.bind(1, address.mailbox).bind(2, address.proposalKey).bind(3, address.envelopeHash);
  if (w.find.step()) {
    const auto id = w.find.integer(0);
    const bool same = w.find.bytes(1) == text;
    w.find.reset();
    if (!same) return PutOutcome::Conflict;
    w.touch.reset();
    w.touch.bind(1, id).bind(2, millis(now)).run();
    t.commit();
    return PutOutcome::Unchanged;
  }
  w.find.reset();
  w.insert.reset();
  w.insert.bind(1, address.mailbox)
      .bind(2, address.proposalKey)
      .bind(3, address.envelopeHash)
      .bind(4, millis(now))
      .bindBlob(5, text)
      .run();
  w.trimProposal.reset();
  w.trimProposal.bind(1, address.mailbox)
      .bind(2, address.proposalKey)
      .bind(3, static_cast<std::int64_t>(limits_.maxPerProposal))
      .run();
  w.trimMailbox.reset();
  w.trimMailbox.bind(1, address.mailbox)
      .bind(2, static_cast<std::int64_t>(limits_.maxPerMailbox))
      .run();
  t.commit();
  return PutOutcome::Stored;
}

std::vector<std::string> RelayStore::list(std::string_view mailbox) {
  auto reader = takeReader();
  std::vector<std::string> out;
  reader->list.reset();
  reader->list.bind(1, mailbox);
  while (reader->list.step()) out.push_back(reader->list.bytes(0));
  reader->list.reset();
  giveBack(std::move(reader));
  return out;
}

std::size_t RelayStore::sweep(TimePoint now) {
  std::lock_guard lock(writeMutex_);
  auto& w = *writer_;
  Transaction t(w.db);
  w.sweepAll.reset();
  w.sweepAll.bind(1, millis(now - limits_.retention)).run();
  auto gone = static_cast<std::size_t>(sqlite3_changes(w.db.handle()));
  w.sweepProbes.reset();
  w.sweepProbes.bind(1, millis(now - limits_.probeRetention)).run();
  gone += static_cast<std::size_t>(sqlite3_changes(w.db.handle()));
  t.commit();
  return gone;
}

std::unique_ptr<RelayStore::Reader> RelayStore::takeReader() {
  {
    std::lock_guard lock(readersMutex_);
    if (!idleReaders_.empty()) {
      auto reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
  }
  return std::make_unique<Reader>(file_);
}

void RelayStore::giveBack(std::unique_ptr<Reader> reader) {
  std::lock_guard lock(readersMutex_);
  idleReaders_.push_back(std::move(reader));
}

}  // namespace pv::relay
