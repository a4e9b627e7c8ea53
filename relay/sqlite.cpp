/*
 * Wraps a SQLite connection, its prepared statements and its transactions in objects that release
 * them on destruction, and turns failed calls into Error. A statement is reused in a cycle: reset,
 * bind, then step or run, with columns read while step has just returned true.
 */
#include "relay/sqlite.hpp"

#include <sqlite3.h>

#include "base/error.hpp"

namespace pv::relay {
namespace {

[[noreturn]] void fail(sqlite3* db) {
  throw Error(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Database::Database(const std::filesystem::path& file, bool create) {
  // NOMUTEX leaves the connection without a lock of its own, so callers must keep it to one thread
  // at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle, and the destructor does not run when the constructor
    // throws. The message is copied first because it lives in that handle.
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(message);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Writers queue on the store's own lock; this only covers a checkpoint or another process.
  sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() {
  sqlite3_close(db_);
}

void Database::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw Error(message);
  }
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
      SQLITE_OK)
    fail(db.handle());
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the view may die after the
// call.
Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    fail(db_.handle());
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  // A zero-length blob must still be a blob, not NULL: SQLite wants a non-null pointer for that.
  if (sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                          SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_.handle());
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_.handle());
  return *this;
}

bool Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      fail(db_.handle());
  }
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored: it only repeats a failure that step has already thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

Transaction::Transaction(Database& db) : db_(db) {
  // Takes the write lock up front, so a read followed by a write need not upgrade its lock midway.
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // If COMMIT throws, this is skipped and the destructor still rolls back.
  open_ = false;
}

}  // namespace pv::relay
