/*
 * Wraps one SQLite connection, its prepared statements and a transaction guard in types whose
 * destructors close, finalize or roll back. Every failing SQLite call throws std::runtime_error
 * with the connection's error message. A statement is prepared on the connection, bound by 1-based
 * parameter index, stepped row by row and read by 0-based column. A SqliteTransaction takes the
 * write lock when it is built and rolls back unless commit() runs.
 */
#include "tools/localcloud/accounts/sqlite_db.h"

#include <stdexcept>
#include <utility>

namespace talvane::localcloud {
namespace {

// db may be null, which gives a fixed message instead; [[noreturn]] lets callers such as step()
// end without a return.
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

}  // namespace

SqliteDb::SqliteDb(const std::string& path) {
  // FULLMUTEX makes SQLite serialise all use of this one connection across threads.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const char* name = path.empty() ? ":memory:" : path.c_str();
  // A failed open can still hand back a handle that holds the error text, so it is read and closed
  // here; a null handle means allocation itself failed.
  if (sqlite3_open_v2(name, &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + message);
  }
  // Another connection's lock is waited on for up to 5000 ms before SQLITE_BUSY is reported.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA foreign_keys = ON");
}

SqliteDb::~SqliteDb() {
  sqlite3_close(db_);
}

void SqliteDb::exec(const char* sql) {
  char* message = nullptr;
  // The message buffer is allocated by SQLite, so it is copied before sqlite3_free.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error("sql failed: " + text);
  }
}

SqliteStatement SqliteDb::prepare(const char* sql) {
  return SqliteStatement(db_, sql);
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

// The source keeps a null statement, and finalizing null does nothing, so only one object ever
// finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only needs to live until bind
  // returns.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

// Any result other than a row or done, such as a constraint failure or busy past the timeout,
// throws.
bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

// Any rows produced are stepped through and discarded.
void SqliteStatement::run() {
  while (step()) {
  }
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// SQL NULL gives a null pointer and so an empty string; the length is taken from
// sqlite3_column_bytes, so embedded NUL bytes survive.
std::string SqliteStatement::text(int column) const {
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  if (!data) return {};
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Unlike text(), this keeps SQL NULL apart from an empty string.
std::optional<std::string> SqliteStatement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// SQL NULL reads as 0 under SQLite's conversions.
std::int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// A zero-length blob also yields a null pointer, and both cases give an empty string.
std::string SqliteStatement::blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (!data) return {};
  return std::string(static_cast<const char*>(data),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// IMMEDIATE takes the write lock at once, so a competing writer waits at begin within the busy
// timeout instead of failing halfway through.
SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
}

// Exceptions must not leave a destructor, so a failed rollback is swallowed.
SqliteTransaction::~SqliteTransaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // A failed rollback leaves SQLite to roll back on close; nothing more can be done here.
  }
}

// done_ is set only after COMMIT succeeds, so a failed commit still leads the destructor to roll
// back.
void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace talvane::localcloud
