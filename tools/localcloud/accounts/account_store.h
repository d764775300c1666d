#pragma once
// Persistent records of the emulated account service: users, sign-in sessions with their refresh
// tokens, and pending PKCE flows. One SQLite database (a file, or memory) shared with the profile
// table; every call is atomic and thread-safe.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/localcloud/accounts/sqlite_db.h"

namespace talvane::localcloud {

// "2026-01-02T03:04:05Z" style UTC text; `suffix` replaces the "Z" (e.g. "+00:00").
std::string iso8601_utc(std::int64_t unix_seconds, const char* suffix = "Z");

// The connection and the lock that every store working on it shares.
struct AccountDb {
  explicit AccountDb(const std::string& path);  // empty: in memory
  std::mutex mutex;
  SqliteDb sql;
};

struct UserRecord {
  std::string id;
  std::string email;
  std::string password_hash;  // empty for users of an outside sign-in provider
  std::string provider = "email";
  nlohmann::json user_metadata = nlohmann::json::object();
  std::optional<std::string> email_confirmed_at;
  std::optional<std::string> confirmation_token;
  std::optional<std::string> confirmation_sent_at;
  std::optional<std::string> confirmation_redirect;
  std::optional<std::string> recovery_token;
  std::optional<std::string> recovery_sent_at;
  std::optional<std::string> recovery_redirect;
  std::optional<std::string> last_sign_in_at;
  std::string created_at;
  std::string updated_at;
};

struct RefreshTokenRecord {
  std::string token;
  std::string session_id;
  std::string user_id;
  std::string amr;  // how the session was signed in: "password", "otp", "oauth"
  std::optional<std::int64_t> revoked_at;
};

struct FlowState {
  std::string id;
  std::string user_id;
  std::string auth_type;  // "signup", "recovery", "oauth"
  std::string code_challenge;
  std::string challenge_method;  // "s256" or "plain"
  std::optional<std::string> auth_code;
  std::int64_t created_at = 0;
};

class AccountStore {
 public:
  explicit AccountStore(AccountDb& db) : db_(db) {}

  // False when the e-mail is already taken.
  bool insert_user(const UserRecord& user);
  void update_user(const UserRecord& user);
  bool delete_user(const std::string& id);
  std::optional<UserRecord> user_by_id(const std::string& id);
  std::optional<UserRecord> user_by_email(const std::string& email);
  std::optional<UserRecord> user_by_confirmation_token(const std::string& token);
  std::optional<UserRecord> user_by_recovery_token(const std::string& token);
  std::vector<UserRecord> users();

  // A new session with its first refresh token; returns the session id.
  std::string create_session(const std::string& user_id, const std::string& amr,
                             const std::string& refresh_token, std::int64_t now);
  bool session_exists(const std::string& session_id);
  void delete_session(const std::string& session_id);
  // Every session of the user except `keep` (empty: all).
  void delete_user_sessions(const std::string& user_id, const std::string& keep = {});

  std::optional<RefreshTokenRecord> refresh_token(const std::string& token);
  // Revokes `old_token` and makes `new_token` its session's active token, atomically; false when
  // `old_token` was revoked meanwhile.
  bool rotate_refresh_token(const std::string& old_token, const std::string& new_token,
                            std::int64_t now);
  // The session's newest unrevoked token.
  std::optional<std::string> active_refresh_token(const std::string& session_id);

  void insert_flow(const FlowState& flow);
  std::optional<FlowState> flow_by_code(const std::string& auth_code);
  // The newest flow of the user and type that has no code yet.
  std::optional<FlowState> open_flow(const std::string& user_id, const std::string& auth_type);
  void set_flow_code(const std::string& flow_id, const std::string& auth_code);
  void delete_flow(const std::string& flow_id);

  // Empties every table (profiles and samples too).
  void reset();

 private:
  AccountDb& db_;
};

}  // namespace talvane::localcloud
