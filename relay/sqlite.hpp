#pragma once
// A thin owner of SQLite handles. Statements take values only through bound parameters; SQL text
// is always a literal of this folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pv::relay {

class Database {
 public:
  // Opens (creating when `create`) the file. Failures throw pv::Error with SQLite's text.
  Database(const std::filesystem::path& file, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite. Text and blobs are copied by SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bind(int index, std::int64_t value);

  // True while a row is available; false when done. Throws on failure.
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();
  // Clears bindings and makes the statement ready to run again.
  void reset();

  std::int64_t integer(int column) const;
  std::string bytes(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when left by an exception.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace pv::relay
