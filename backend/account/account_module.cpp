/*
 * Implements AccountModule. It keeps the process's current user and session under one mutex and
 * restores them from the session file through the user client. It reads and writes the profile row
 * and the account-state record through the admin client. restore_session fills both user and
 * session, while set_current_user replaces only the user and drops a session that belonged to
 * someone else. The profile and status reads all start from the current user, so they return
 * nothing until a user is set. load_account_module builds the options from the environment and the
 * home directory and hands them to the constructor.
 */
#include "backend/account/account_module.h"

#include "backend/account/personal_voice.h"
#include "backend/certs/talvane_certs.h"
#include "common/console.h"
#include "common/dotenv.h"
#include "common/env.h"
#include "common/program_paths.h"

namespace talvane::account {
namespace {

using nlohmann::json;

// The names the database function's one argument has had; the first that yields a row wins.
constexpr const char* kAccountStateArgumentNames[] = {"p_user_id", "target_user_id", "uid",
                                                      "user_id"};

// The member is returned only when it is a non-empty string; a missing, non-string or "" member
// gives the fallback.
std::string text_or(const json& object, const char* name, const std::string& fallback) {
  auto it = object.find(name);
  if (it != object.end() && it->is_string() && !it->get<std::string>().empty()) {
    return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

// This relies on declaration order: options_ is declared first, so it is filled before
// session_file_ and both clients read from it. The two clients share the HTTP client and clock and
// differ only in their key.
AccountModule::AccountModule(AccountModuleOptions options)
    : options_(std::move(options)),
      session_file_(options_.session_file_path),
      user_client_(options_.service.url, options_.service.user_key, options_.http, *options_.clock),
      admin_client_(options_.service.url, options_.service.admin_key, options_.http,
                    *options_.clock) {}

// A user with an empty id gives none here, although is_logged_in still reports true for that user.
std::optional<std::string> AccountModule::current_user_id() const {
  std::lock_guard lock(state_mutex_);
  if (!current_user_ || current_user_->id.empty()) return std::nullopt;
  return current_user_->id;
}

// A copy taken under the lock, so the caller keeps a snapshot that later changes to the current
// user do not alter.
std::optional<outside::AuthUser> AccountModule::get_current_user() const {
  std::lock_guard lock(state_mutex_);
  return current_user_;
}

std::optional<outside::AuthSession> AccountModule::current_session() const {
  std::lock_guard lock(state_mutex_);
  return current_session_;
}

bool AccountModule::is_logged_in() const {
  std::lock_guard lock(state_mutex_);
  return current_user_.has_value();
}

void AccountModule::set_current_user(std::optional<outside::AuthUser> user) {
  std::lock_guard lock(state_mutex_);
  // A restored session belongs to its own user: once another user (or nobody) is current, signing
  // out must not end that session.
  if (current_session_ && (!user || !current_user_ || user->id != current_user_->id)) {
    current_session_.reset();
  }
  current_user_ = std::move(user);
}

void AccountModule::sign_out_locally() {
  std::lock_guard lock(state_mutex_);
  current_session_.reset();
  current_user_.reset();
}

bool AccountModule::restore_session() {
  auto saved = session_file_.load_session_from_disk();
  if (!saved) return false;
  // A file missing either token is deleted, so later starts do not keep retrying it.
  auto access = text_or(*saved, "access_token", "");
  auto refresh = text_or(*saved, "refresh_token", "");
  if (access.empty() || refresh.empty()) {
    session_file_.clear_session_file();
    return false;
  }
  auto restored = user_client_.set_session(access, refresh);
  // On rejection both the in-memory state and the file are cleared, leaving the process signed
  // out.
  if (!restored) {
    console_line("RESTORE SESSION ERROR: " + restored.error());
    sign_out_locally();
    session_file_.clear_session_file();
    return false;
  }
  // Database calls of the user client now speak for this user.
  user_client_.set_auth_token(restored->session.access_token);
  {
    std::lock_guard lock(state_mutex_);
    // User and session are set together under one lock, so no reader sees one without the other.
    current_session_ = restored->session;
    current_user_ = restored->user;
  }
  // The file is rewritten from the session the service returned; save_session_to_disk keeps only
  // its two tokens.
  session_file_.save_session_to_disk(restored->session.raw);
  const auto& email = restored->user.email;
  console_line("✅ Session restored for: " + (email.empty() ? std::string("unknown") : email));
  return true;
}

// Uses the given user, else the current one. A read error gives {}, and a missing row gives the
// stub {"id": ...} without creating a row.
json AccountModule::ensure_profile(const std::optional<outside::AuthUser>& user) {
  auto who = user ? user : get_current_user();
  if (!who || who->id.empty()) return json::object();
  auto row = admin_client_.select_profile(who->id);
  if (!row) {
    console_line("ENSURE PROFILE ERROR: " + row.error());
    return json::object();
  }
  // row is a result holding an optional row: the outer check is whether the call succeeded, the
  // inner one whether a row exists.
  if (*row) return **row;
  return {{"id", who->id}};
}

std::optional<json> AccountModule::get_profile() {
  auto user = get_current_user();
  if (!user || user->id.empty()) return std::nullopt;
  auto row = admin_client_.select_profile(user->id);
  if (!row) {
    console_line("GET PROFILE ERROR: " + row.error());
    return std::nullopt;
  }
  if (*row) return **row;
  // ensure_profile repeats the select for the same user; if there is still no row, it returns the
  // {"id": ...} stub.
  return ensure_profile(user);
}

bool AccountModule::update_profile_fields(const json& fields) {
  auto user_id = current_user_id();
  if (!user_id) return false;
  // A non-object `fields` becomes an empty object, so the upsert then writes only "id". Any "id"
  // in `fields` is overwritten with the current user's id.
  json row = fields.is_object() ? fields : json::object();
  row["id"] = *user_id;
  auto written = admin_client_.upsert_profile(row);
  if (!written) {
    console_line("UPDATE PROFILE ERROR: " + written.error());
    return false;
  }
  return true;
}

std::optional<json> AccountModule::fetch_account_state_contract(const std::string& user_id) {
  if (user_id.empty()) return std::nullopt;
  // Each name is tried in order. A failed call, an empty array, an array whose first element is
  // not an object, or a result that is neither array nor object moves on to the next name.
  // Example: "p_user_id" fails and "target_user_id" returns [{"voice":"ready"}], so that first
  // element is returned.
  for (const char* name : kAccountStateArgumentNames) {
    auto result = admin_client_.rpc("account_state_for_user", {{name, user_id}});
    if (!result) continue;
    if (result->is_array() && !result->empty() && (*result)[0].is_object()) return (*result)[0];
    if (result->is_object()) return *result;
  }
  return std::nullopt;
}

std::optional<json> AccountModule::get_user_status() {
  auto user = get_current_user();
  if (!user) return std::nullopt;
  try {
    auto record = fetch_account_state_contract(user->id);
    if (!record) {
      // Even without a record a status is returned, marked unverified and carrying the empty voice
      // state, so callers still have something to show.
      return json{{"status_verified", false},
                  {"status_source", "account_state_for_user_unavailable"},
                  {"error", "Account state contract is unavailable"},
                  {"user_id", user->id},
                  {"email", user->email},
                  {"custom_voice", empty_personal_voice_state()},
                  {"raw", nullptr}};
    }
    auto voice_id = record_voice_id(*record);
    return json{{"status_verified", true},
                {"status_source", "account_state_for_user"},
                {"user_id", text_or(*record, "user_id", user->id)},
                {"email", text_or(*record, "email", user->email)},
                {"voice", record_voice_status(*record)},
                {"voice_id", voice_id ? json(*voice_id) : json(nullptr)},
                {"custom_voice", personal_voice_state(*record)},
                {"raw", *record}};
  } catch (const std::exception& error) {
    // An exception from any step becomes none, the same result as having no current user.
    console_line(std::string("GET USER STATUS ERROR: ") + error.what());
    return std::nullopt;
  }
}

Result<std::unique_ptr<AccountModule>> load_account_module() {
  // With override true, the program's ".env" replaces variables already set, and this happens
  // before the settings below are read.
  load_dotenv(program_dir() / ".env", /*override=*/true);
  certs::configure_ssl_certificates();
  AccountModuleOptions options;
  options.service = outside::read_account_service_settings();
  options.voice_providers = read_voice_provider_settings();
  options.session_file_path = home_dir() / kSessionFileName;
  // Kept connections to the account service, shared by both clients.
  options.http = std::make_shared<net::HttpClient>(
      net::HttpClientOptions{std::make_shared<net::ConnectionPool>(16), {}});
  return std::make_unique<AccountModule>(std::move(options));
}

}  // namespace talvane::account
