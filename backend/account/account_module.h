#pragma once
// The account backend: the link between this service and the account service. It holds the
// signed-in session and user of the process, keeps the saved session file in step, reads the
// user's profile and account-state record, changes passwords and deletes accounts.
//
// Loading it reads the ".env" shipped with the program (its values win) and sets up TLS trust
// again before the account-service clients exist.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/account/session_file.h"
#include "backend/account/voice_deletion.h"
#include "common/clock.h"
#include "common/result.h"
#include "backend/net/http_client.h"
#include "backend/outside/account_service_client.h"

namespace talvane::account {

struct AccountModuleOptions {
  outside::AccountServiceSettings service;
  VoiceProviderSettings voice_providers;
  std::filesystem::path session_file_path;
  std::shared_ptr<const net::HttpClient> http;
  const Clock* clock = &system_clock();
};

class AccountModule {
 public:
  explicit AccountModule(AccountModuleOptions options);

  // The signed-in user's account id; none when nobody is signed in.
  std::optional<std::string> current_user_id() const;
  std::optional<outside::AuthUser> get_current_user() const;
  std::optional<outside::AuthSession> current_session() const;
  bool is_logged_in() const;
  // Replaces the current user (the request sign-in synchronisation does this); none signs out
  // the process without touching the session file.
  void set_current_user(std::optional<outside::AuthUser> user);

  // The client of the signed-in user's auth operations; database calls made through it carry
  // the token applied last.
  outside::AccountServiceClient& user_client() { return user_client_; }
  const SessionFile& session_file() const { return session_file_; }

  // Signs in again from the session file; true when a user is now current. The file is deleted
  // when it lacks a token or the service rejects it, and rewritten when the restore succeeds.
  bool restore_session();

  // The user's profile row (default: the current user); {"id": user id} without a row; {}
  // without a user or on error.
  nlohmann::json ensure_profile(const std::optional<outside::AuthUser>& user = std::nullopt);
  // The current user's profile row, else what ensure_profile gives; none without a current
  // user or on error.
  std::optional<nlohmann::json> get_profile();
  // Upserts {"id": current user id} plus `fields` into "profiles".
  bool update_profile_fields(const nlohmann::json& fields);

  // The row of "account_state_for_user" for the user, trying the argument names in turn.
  std::optional<nlohmann::json> fetch_account_state_contract(const std::string& user_id);
  // What the user-status endpoints build on; none without a current user.
  std::optional<nlohmann::json> get_user_status();

  // Checks the current password on a separate client, then sets the new one. The error is the
  // sentence to show.
  Status change_password(const std::string& new_password, const std::string& current_password);
  Status update_password(const std::string& new_password, const std::string& current_password) {
    return change_password(new_password, current_password);
  }

  // Deletes the personal voice, the profile row and the auth user, each step whatever the
  // others did, then signs out and removes the session file. The report of what was deleted,
  // or the error when nobody is signed in.
  Result<nlohmann::json> delete_account();
  Result<nlohmann::json> delete_current_user() { return delete_account(); }

  // Deletes the voice at its provider (with `delete_remote`) and clears the profile's voice
  // columns; the result of that write.
  bool delete_custom_voice(bool delete_remote = true);

 private:
  void sign_out_locally();

  AccountModuleOptions options_;
  SessionFile session_file_;
  outside::AccountServiceClient user_client_;
  outside::AccountServiceClient admin_client_;

  // Process-wide, replaced by every request; the lock only keeps each read whole.
  mutable std::mutex state_mutex_;
  std::optional<outside::AuthSession> current_session_;
  std::optional<outside::AuthUser> current_user_;
};

// Loads the module: the program's ".env", TLS trust, the settings from the environment and the
// clients. The session file lives in the user's home directory.
Result<std::unique_ptr<AccountModule>> load_account_module();

}  // namespace talvane::account
