/*
 * Keeps the account service's records in SQLite: users, sessions with their refresh tokens,
 * sign-in flow states, and the profiles and voice_samples tables, all created by AccountDb from
 * one schema. Every AccountStore method holds the shared db_.mutex for its whole run, so store
 * calls are serialized and multi-statement steps cannot interleave. read_user and bind_user map a
 * UserRecord to the fifteen columns of kUserColumns by position, and both the insert and the
 * update reuse bind_user. Refresh tokens form chains inside a session: rotating revokes one token
 * and inserts its successor with the old token as parent.
 */
#include "tools/localcloud/accounts/account_store.h"

#include <ctime>

#include "common/bounded_json.h"
#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud {
namespace {

// IF NOT EXISTS lets the schema run each time an existing file is opened without touching its
// data. Every child table names its parent with ON DELETE CASCADE, and profiles use the user's id
// as their own key.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  provider TEXT NOT NULL,
  user_metadata TEXT NOT NULL,
  email_confirmed_at TEXT,
  confirmation_token TEXT,
  confirmation_sent_at TEXT,
  confirmation_redirect TEXT,
  recovery_token TEXT,
  recovery_sent_at TEXT,
  recovery_redirect TEXT,
  last_sign_in_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  amr TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  parent TEXT,
  revoked_at INTEGER,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS flow_states (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  auth_type TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  challenge_method TEXT NOT NULL,
  auth_code TEXT UNIQUE,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  email TEXT,
  elevenlabs_voice_id TEXT,
  custom_voice_enabled INTEGER,
  custom_voice_status TEXT,
  custom_voice_language TEXT,
  custom_voice_created_at TEXT,
  created_at TEXT,
  updated_at TEXT);
CREATE TABLE IF NOT EXISTS voice_samples (
  voice_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  language TEXT,
  bytes BLOB NOT NULL,
  created_at TEXT NOT NULL);
)sql";

constexpr const char* kUserColumns =
    "id, email, password_hash, provider, user_metadata, email_confirmed_at, confirmation_token, "
    "confirmation_sent_at, confirmation_redirect, recovery_token, recovery_sent_at, "
    "recovery_redirect, last_sign_in_at, created_at, updated_at";

// Column positions follow kUserColumns. Metadata that does not parse as a JSON object is read as
// an empty object, so callers can always index into it.
UserRecord read_user(const SqliteStatement& s) {
  UserRecord u;
  u.id = s.text(0);
  u.email = s.text(1);
  u.password_hash = s.text(2);
  u.provider = s.text(3);
  u.user_metadata = parse_json_bounded(s.text(4));
  if (!u.user_metadata.is_object()) u.user_metadata = nlohmann::json::object();
  u.email_confirmed_at = s.optional_text(5);
  u.confirmation_token = s.optional_text(6);
  u.confirmation_sent_at = s.optional_text(7);
  u.confirmation_redirect = s.optional_text(8);
  u.recovery_token = s.optional_text(9);
  u.recovery_sent_at = s.optional_text(10);
  u.recovery_redirect = s.optional_text(11);
  u.last_sign_in_at = s.optional_text(12);
  u.created_at = s.text(13);
  u.updated_at = s.text(14);
  return u;
}

// Binds the fifteen user columns in kUserColumns order.
void bind_user(SqliteStatement& s, const UserRecord& u) {
  // Parameter ?1 is the id in both statements: the first value of the INSERT and the WHERE key of
  // the UPDATE, which is why one binder serves both.
  s.bind(1, u.id)
      .bind(2, u.email)
      .bind(3, u.password_hash)
      .bind(4, u.provider)
      .bind(5, u.user_metadata.dump())
      .bind(6, u.email_confirmed_at)
      .bind(7, u.confirmation_token)
      .bind(8, u.confirmation_sent_at)
      .bind(9, u.confirmation_redirect)
      .bind(10, u.recovery_token)
      .bind(11, u.recovery_sent_at)
      .bind(12, u.recovery_redirect)
      .bind(13, u.last_sign_in_at)
      .bind(14, u.created_at)
      .bind(15, u.updated_at);
}

// The user whose `column` (one of ours, never caller input) holds `key`.
std::optional<UserRecord> one_user(SqliteDb& db, const char* column, const std::string& key) {
  // Only the first matching row is read. Email is UNIQUE, while the token columns carry no such
  // constraint.
  auto sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?1";
  auto s = db.prepare(sql.c_str());
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return read_user(s);
}

// Steps once, so only the first row counts; the caller's ORDER BY decides which row that is.
std::optional<FlowState> one_flow(SqliteStatement& s) {
  if (!s.step()) return std::nullopt;
  FlowState f;
  f.id = s.text(0);
  f.user_id = s.text(1);
  f.auth_type = s.text(2);
  f.code_challenge = s.text(3);
  f.challenge_method = s.text(4);
  f.auth_code = s.optional_text(5);
  f.created_at = s.integer(6);
  return f;
}

}  // namespace

// Converts seconds since the epoch to UTC calendar time. For example, 90061 gives
// 1970-01-02T01:01:01, and then the suffix is appended. The 32-byte buffer holds the 19 characters
// for any four-digit year.
std::string iso8601_utc(std::int64_t unix_seconds, const char* suffix) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(text) + suffix;
}

AccountDb::AccountDb(const std::string& path) : sql(path) {
  // Sets WAL journaling for the file, then creates any table not yet present.
  sql.exec("PRAGMA journal_mode = WAL");
  sql.exec(kSchema);
}

bool AccountStore::insert_user(const UserRecord& user) {
  // The duplicate check and the insert run under one lock, so two inserts with the same email
  // cannot both pass, and a duplicate returns false instead of reaching the UNIQUE constraint.
  // Emails are compared exactly as given, so callers pass them already normalized.
  std::lock_guard lock(db_.mutex);
  auto exists = db_.sql.prepare("SELECT 1 FROM users WHERE email = ?1");
  exists.bind(1, user.email);
  if (exists.step()) return false;
  auto s = db_.sql.prepare(
      "INSERT INTO users (id, email, password_hash, provider, user_metadata, email_confirmed_at, "
      "confirmation_token, confirmation_sent_at, confirmation_redirect, recovery_token, "
      "recovery_sent_at, recovery_redirect, last_sign_in_at, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  bind_user(s, user);
  s.run();
  return true;
}

void AccountStore::update_user(const UserRecord& user) {
  std::lock_guard lock(db_.mutex);
  // Every column except id is overwritten from the record, so callers read the full user, change
  // fields and write it all back. An unknown id changes nothing.
  auto s = db_.sql.prepare(
      "UPDATE users SET email = ?2, password_hash = ?3, provider = ?4, user_metadata = ?5, "
      "email_confirmed_at = ?6, confirmation_token = ?7, confirmation_sent_at = ?8, "
      "confirmation_redirect = ?9, recovery_token = ?10, recovery_sent_at = ?11, "
      "recovery_redirect = ?12, last_sign_in_at = ?13, created_at = ?14, updated_at = ?15 "
      "WHERE id = ?1");
  bind_user(s, user);
  s.run();
}

bool AccountStore::delete_user(const std::string& id) {
  std::lock_guard lock(db_.mutex);
  auto s = db_.sql.prepare("DELETE FROM users WHERE id = ?1");
  s.bind(1, id).run();
  // changes() reports the rows this DELETE removed, so false means no user had that id.
  return db_.sql.changes() > 0;
}

std::optional<UserRecord> AccountStore::user_by_id(const std::string& id) {
  std::lock_guard lock(db_.mutex);
  return one_user(db_.sql, "id", id);
}

std::optional<UserRecord> AccountStore::user_by_email(const std::string& email) {
  std::lock_guard lock(db_.mutex);
  return one_user(db_.sql, "email", email);
}

std::optional<UserRecord> AccountStore::user_by_confirmation_token(const std::string& token) {
  std::lock_guard lock(db_.mutex);
  return one_user(db_.sql, "confirmation_token", token);
}

std::optional<UserRecord> AccountStore::user_by_recovery_token(const std::string& token) {
  std::lock_guard lock(db_.mutex);
  return one_user(db_.sql, "recovery_token", token);
}

std::vector<UserRecord> AccountStore::users() {
  std::lock_guard lock(db_.mutex);
  auto s = db_.sql.prepare(
      (std::string("SELECT ") + kUserColumns + " FROM users ORDER BY created_at, email").c_str());
  std::vector<UserRecord> out;
  while (s.step()) out.push_back(read_user(s));
  return out;
}

std::string AccountStore::create_session(const std::string& user_id, const std::string& amr,
                                         const std::string& refresh_token, std::int64_t now) {
  // The id is made before the lock is taken. Both inserts then share one transaction, so a session
  // never appears without its first refresh token.
  std::string session_id = new_uuid();
  std::lock_guard lock(db_.mutex);
  SqliteTransaction tx(db_.sql);
  db_.sql.prepare("INSERT INTO sessions (id, user_id, amr, created_at) VALUES (?1, ?2, ?3, ?4)")
      .bind(1, session_id)
      .bind(2, user_id)
      .bind(3, amr)
      .bind(4, now)
      .run();
  db_.sql.prepare("INSERT INTO refresh_tokens (token, session_id, created_at) VALUES (?1, ?2, ?3)")
      .bind(1, refresh_token)
      .bind(2, session_id)
      .bind(3, now)
      .run();
  tx.commit();
  return session_id;
}

bool AccountStore::session_exists(const std::string& session_id) {
  std::lock_guard lock(db_.mutex);
  auto s = db_.sql.prepare("SELECT 1 FROM sessions WHERE id = ?1");
  s.bind(1, session_id);
  return s.step();
}

void AccountStore::delete_session(const std::string& session_id) {
  std::lock_guard lock(db_.mutex);
  db_.sql.prepare("DELETE FROM sessions WHERE id = ?1").bind(1, session_id).run();
}

void AccountStore::delete_user_sessions(const std::string& user_id, const std::string& keep) {
  std::lock_guard lock(db_.mutex);
  // Removes every other session of the user; a keep that names none of them removes them all.
  db_.sql.prepare("DELETE FROM sessions WHERE user_id = ?1 AND id <> ?2")
      .bind(1, user_id)
      .bind(2, keep)
      .run();
}

std::optional<RefreshTokenRecord> AccountStore::refresh_token(const std::string& token) {
  std::lock_guard lock(db_.mutex);
  // The join with sessions means a token whose session is gone is reported as unknown.
  auto s = db_.sql.prepare(
      "SELECT r.token, r.session_id, s.user_id, s.amr, r.revoked_at FROM refresh_tokens r "
      "JOIN sessions s ON s.id = r.session_id WHERE r.token = ?1");
  s.bind(1, token);
  if (!s.step()) return std::nullopt;
  RefreshTokenRecord r{s.text(0), s.text(1), s.text(2), s.text(3), std::nullopt};
  // A null revoked_at leaves the token active.
  if (!s.is_null(4)) r.revoked_at = s.integer(4);
  return r;
}

bool AccountStore::rotate_refresh_token(const std::string& old_token, const std::string& new_token,
                                        std::int64_t now) {
  std::lock_guard lock(db_.mutex);
  SqliteTransaction tx(db_.sql);
  // Only a token not yet revoked is marked. Zero changed rows means the token is unknown or
  // already rotated, and the method then returns false with nothing written.
  db_.sql
      .prepare("UPDATE refresh_tokens SET revoked_at = ?2 WHERE token = ?1 AND revoked_at IS NULL")
      .bind(1, old_token)
      .bind(2, now)
      .run();
  if (db_.sql.changes() == 0) return false;
  // The successor copies the old token's session and records the old token as its parent.
  db_.sql
      .prepare(
          "INSERT INTO refresh_tokens (token, session_id, parent, created_at) "
          "SELECT ?2, session_id, token, ?3 FROM refresh_tokens WHERE token = ?1")
      .bind(1, old_token)
      .bind(2, new_token)
      .bind(3, now)
      .run();
  tx.commit();
  return true;
}

std::optional<std::string> AccountStore::active_refresh_token(const std::string& session_id) {
  std::lock_guard lock(db_.mutex);
  // Picks the newest unrevoked token of the session by creation time.
  auto s = db_.sql.prepare(
      "SELECT token FROM refresh_tokens WHERE session_id = ?1 AND revoked_at IS NULL "
      "ORDER BY created_at DESC LIMIT 1");
  s.bind(1, session_id);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void AccountStore::insert_flow(const FlowState& flow) {
  std::lock_guard lock(db_.mutex);
  db_.sql
      .prepare(
          "INSERT INTO flow_states (id, user_id, auth_type, code_challenge, challenge_method, "
          "auth_code, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, flow.id)
      .bind(2, flow.user_id)
      .bind(3, flow.auth_type)
      .bind(4, flow.code_challenge)
      .bind(5, flow.challenge_method)
      .bind(6, flow.auth_code)
      .bind(7, flow.created_at)
      .run();
}

std::optional<FlowState> AccountStore::flow_by_code(const std::string& auth_code) {
  std::lock_guard lock(db_.mutex);
  auto s = db_.sql.prepare(
      "SELECT id, user_id, auth_type, code_challenge, challenge_method, auth_code, created_at "
      "FROM flow_states WHERE auth_code = ?1");
  s.bind(1, auth_code);
  return one_flow(s);
}

std::optional<FlowState> AccountStore::open_flow(const std::string& user_id,
                                                 const std::string& auth_type) {
  std::lock_guard lock(db_.mutex);
  // Finds the newest flow of this user and auth type that has no code yet. Once set_flow_code
  // gives it a code, it drops out of this search and is found by flow_by_code instead.
  auto s = db_.sql.prepare(
      "SELECT id, user_id, auth_type, code_challenge, challenge_method, auth_code, created_at "
      "FROM flow_states WHERE user_id = ?1 AND auth_type = ?2 AND auth_code IS NULL "
      "ORDER BY created_at DESC LIMIT 1");
  s.bind(1, user_id).bind(2, auth_type);
  return one_flow(s);
}

void AccountStore::set_flow_code(const std::string& flow_id, const std::string& auth_code) {
  std::lock_guard lock(db_.mutex);
  db_.sql.prepare("UPDATE flow_states SET auth_code = ?2 WHERE id = ?1")
      .bind(1, flow_id)
      .bind(2, auth_code)
      .run();
}

void AccountStore::delete_flow(const std::string& flow_id) {
  std::lock_guard lock(db_.mutex);
  db_.sql.prepare("DELETE FROM flow_states WHERE id = ?1").bind(1, flow_id).run();
}

void AccountStore::reset() {
  std::lock_guard lock(db_.mutex);
  SqliteTransaction tx(db_.sql);
  // Children are deleted before their parents, so no step leaves rows pointing at a deleted user
  // or session; the transaction makes the clearing all-or-nothing.
  db_.sql.exec(
      "DELETE FROM voice_samples; DELETE FROM profiles; DELETE FROM flow_states; "
      "DELETE FROM refresh_tokens; DELETE FROM sessions; DELETE FROM users;");
  tx.commit();
}

}  // namespace talvane::localcloud
