/*
 * Serves the account service's HTTP requests, and the direct calls used by controls and the hosted
 * service, over one SQLite AccountDb shared by the user store and the profile store. Each request
 * first passes the project API key check. It is then sent by path prefix to the auth or database
 * handlers, with an AccountContext holding one copy of the options. The options sit behind their
 * own mutex and are stored with their derived keys resolved, and initial_options_ keeps the
 * resolved start-up set that reset() restores. Exceptions thrown inside a request become a 500
 * JSON reply.
 */
#include "tools/localcloud/accounts/account_service.h"

#include <filesystem>
#include <stdexcept>

#include "common/text.h"
#include "tools/localcloud/accounts/account_tokens.h"
#include "tools/localcloud/accounts/address_checks.h"
#include "tools/localcloud/accounts/auth_api.h"
#include "tools/localcloud/accounts/password_hash.h"
#include "tools/localcloud/accounts/rest_api.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"
#include "tools/localcloud/http/url_encoding.h"

namespace talvane::localcloud {
namespace {

// An empty state_dir yields an empty path, which the header documents as in-memory. Otherwise the
// directory is created if missing (std::filesystem throws on failure) and the file lives inside
// it.
std::string database_path(const std::string& state_dir) {
  if (state_dir.empty()) return {};
  std::filesystem::create_directories(state_dir);
  return (std::filesystem::path(state_dir) / "accounts.sqlite3").string();
}

// The API gateway in front of a Supabase project wants a project key on every call except the
// addresses a browser opens from an e-mail or a sign-in page.
std::optional<HttpReply> check_api_key(const AccountOptions& options, const HttpCall& call) {
  // Only GET on these two paths skips the key; a POST to /auth/v1/verify still needs one.
  if (call.method == "GET" && (call.path == "/auth/v1/verify" || call.path == "/auth/v1/authorize"))
    return std::nullopt;
  // The apikey header wins; the query parameter is read only when the header is absent or empty.
  std::string key = call.header("apikey");
  if (key.empty()) key = query_value(call, "apikey");
  if (key.empty())
    return json_reply({{"message", "No API key found in request"},
                       {"hint", "No `apikey` request header or url param was found."}},
                      401);
  // Either the anon key or the service-role key is accepted here, with no distinction of role.
  if (!equal_secrets(key, options.anon_key) && !equal_secrets(key, options.service_role_key))
    return json_reply({{"message", "Invalid API key"},
                       {"hint", "Double check your Supabase `anon` or `service_role` API key."}},
                      401);
  return std::nullopt;
}

UserSummary summary(const UserRecord& user) {
  return {user.id, user.email, user.provider, user.email_confirmed_at.has_value(), user.created_at};
}

}  // namespace

AccountService::AccountService(const std::string& state_dir, AccountOptions options,
                               const Clock& clock)
    : db_(database_path(state_dir)),
      users_(db_),
      profiles_(db_),
      clock_(clock),
      initial_options_(resolve_keys(std::move(options))),
      options_(initial_options_) {}

HttpReply AccountService::handle(const HttpCall& call) {
  // Cross-origin answers are the server's business, the same for every service.
  return route(call, options());
}

// options is a copy taken by handle(), so a set_options() during the request does not change what
// this request sees.
HttpReply AccountService::route(const HttpCall& call, const AccountOptions& options) {
  try {
    if (auto refused = check_api_key(options, call)) return *refused;
    AccountContext ctx{users_, profiles_, options, clock_};
    const std::string auth = "/auth/v1", rest = "/rest/v1";
    // rfind at position 0 is a prefix test. The prefix is stripped, so /auth/v1/token reaches
    // handle_auth as /token.
    if (call.path.rfind(auth, 0) == 0) return handle_auth(ctx, call, call.path.substr(auth.size()));
    if (call.path.rfind(rest, 0) == 0) return handle_rest(ctx, call, call.path.substr(rest.size()));
    return json_reply({{"message", "no Route matched with those values"}}, 404);
  } catch (const std::exception& e) {
    return json_reply({{"code", 500},
                       {"error_code", "unexpected_failure"},
                       {"msg", std::string("Unexpected failure: ") + e.what()}},
                      500);
  }
}

// Clears every table through the store, then restores the start-up options.
void AccountService::reset() {
  users_.reset();
  set_options(initial_options_);
}

void AccountService::set_options(AccountOptions options) {
  std::lock_guard lock(options_mutex_);
  // Keys are resolved on every set, so a patch that leaves anon_key or service_role_key empty gets
  // derived ones.
  options_ = resolve_keys(std::move(options));
}

AccountOptions AccountService::options() const {
  std::lock_guard lock(options_mutex_);
  return options_;
}

std::optional<std::string> AccountService::confirmation_token(const std::string& email) {
  // The e-mail is trimmed and lowercased the same way create_user stores it, so lookups ignore
  // case and surrounding spaces.
  auto user = users_.user_by_email(ascii_lower(trim(email)));
  return user ? user->confirmation_token : std::nullopt;
}

std::optional<std::string> AccountService::recovery_token(const std::string& email) {
  auto user = users_.user_by_email(ascii_lower(trim(email)));
  return user ? user->recovery_token : std::nullopt;
}

std::optional<std::string> AccountService::confirmation_link(const std::string& email) {
  auto token = confirmation_token(email);
  if (!token) return std::nullopt;
  // Both links share the /verify address under the current issuer and differ only in type: signup
  // here, recovery below.
  return with_query(options().issuer + "/verify", {{"token", *token}, {"type", "signup"}});
}

std::optional<std::string> AccountService::recovery_link(const std::string& email) {
  auto token = recovery_token(email);
  if (!token) return std::nullopt;
  return with_query(options().issuer + "/verify", {{"token", *token}, {"type", "recovery"}});
}

std::vector<UserSummary> AccountService::list_users() {
  std::vector<UserSummary> out;
  for (const auto& user : users_.users()) out.push_back(summary(user));
  return out;
}

Result<std::string> AccountService::create_user(const std::string& email,
                                                const std::string& password, bool confirmed) {
  // One options copy is used for the whole call. The email check runs before the password-length
  // check, and a duplicate email is reported only after the password has been hashed.
  const AccountOptions current = options();
  UserRecord user;
  user.id = new_uuid();
  user.email = ascii_lower(trim(email));
  if (!plausible_email(user.email)) return Error{"Unable to validate email address"};
  if (password.size() < current.minimum_password_length) return Error{"Password is too short"};
  user.password_hash = hash_password(password, current.fast_password_hashing);
  user.created_at = user.updated_at = iso8601_utc(
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count());
  // A confirmed user gets the creation time as its confirmation time; otherwise email_confirmed_at
  // stays empty.
  if (confirmed) user.email_confirmed_at = user.created_at;
  if (!users_.insert_user(user)) return Error{"User already registered"};
  return user.id;
}

std::optional<SignedInUser> AccountService::user_for_access_token(const std::string& token) {
  const AccountOptions current = options();
  AccountContext ctx{users_, profiles_, current, clock_};
  Caller caller = caller_for_token(current, ctx.now(), token);
  // A token is accepted only for an authenticated caller whose session row still exists, so
  // deleting the session ends its access tokens before they expire.
  if (caller.role != Role::Authenticated || !users_.session_exists(caller.session_id))
    return std::nullopt;
  auto user = users_.user_by_id(caller.user_id);
  if (!user) return std::nullopt;
  return SignedInUser{user->id, user->email, user->provider};
}

bool AccountService::check_password(const std::string& user_id, const std::string& password) {
  auto user = users_.user_by_id(user_id);
  // An unknown user and a wrong password both give false.
  return user && verify_password(user->password_hash, password);
}

Status AccountService::set_password(const std::string& user_id, const std::string& password) {
  const AccountOptions current = options();
  // The length check comes before the lookup, so a short password is reported even for an unknown
  // id.
  if (password.size() < current.minimum_password_length) return Error{"Password is too short"};
  auto user = users_.user_by_id(user_id);
  if (!user) return Error{"User not found"};
  user->password_hash = hash_password(password, current.fast_password_hashing);
  user->updated_at = iso8601_utc(
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count());
  users_.update_user(*user);
  return ok_status();
}

bool AccountService::delete_user(const std::string& user_id) {
  return users_.delete_user(user_id);
}

std::optional<nlohmann::json> AccountService::account_state(const std::string& user_id) {
  const AccountOptions current = options();
  AccountContext ctx{users_, profiles_, current, clock_};
  return account_state_row(ctx, user_id);
}

}  // namespace talvane::localcloud
