#pragma once
// The account service (a Supabase project) as the backend calls it: its auth API (users,
// sessions, administration) and its database API (the "profiles" table and database functions).
// Every answer is checked: an unreachable service, an HTTP error, an HTML page or a body that is
// not the expected JSON each come back as an error sentence, never as a crash.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"
#include "backend/net/http_client.h"

namespace talvane::outside {

// The built-in project and its public (publishable) key; SUPABASE_URL and the key variables
// override them.
inline constexpr const char* kDefaultSupabaseUrl = "https://talvane.supabase.co";
inline constexpr const char* kDefaultSupabasePublicKey = "sb_publishable_talvane_desktop_app";

// Which key each client of the backend uses.
struct AccountServiceSettings {
  std::string url;                 // without a trailing "/"
  std::string user_key;            // service-role key, else anon key, else the built-in key
  std::string admin_key;           // service-role key, else the user key
  std::string password_check_key;  // anon key, else the user key
};

// Reads SUPABASE_URL, SUPABASE_SERVICE_ROLE_KEY and SUPABASE_ANON_KEY.
AccountServiceSettings read_account_service_settings();

// A user record; the backend uses its id and e-mail.
struct AuthUser {
  std::string id;
  std::string email;
  nlohmann::json raw = nlohmann::json::object();
};

// A session: the two tokens and whatever else the service returned with them.
struct AuthSession {
  std::string access_token;
  std::string refresh_token;
  nlohmann::json raw = nlohmann::json::object();
};

struct SignedIn {
  AuthSession session;
  AuthUser user;
};

// The user of an access token, or why there is none. `unavailable` tells a service that gave no
// verdict (unreachable, a server error, an answer that is not a user) from one that refused the
// token: only the second means the token is no good.
struct TokenCheck {
  Result<AuthUser> user;
  bool unavailable = false;
};

class AccountServiceClient {
 public:
  // `api_key` goes in the "apikey" header of every call and authorises database calls until a
  // user's token is set.
  AccountServiceClient(std::string project_url, std::string api_key,
                       std::shared_ptr<const net::HttpClient> http,
                       const Clock& clock = system_clock());

  // Auth API.
  Result<AuthUser> get_user(const std::string& access_token) const;
  TokenCheck check_token(const std::string& access_token) const;
  // Takes over a stored session: an access token that is still valid is checked with the
  // service; an expired one is refreshed, so the answer's tokens may be new.
  Result<SignedIn> set_session(const std::string& access_token,
                               const std::string& refresh_token) const;
  Result<SignedIn> refresh_session(const std::string& refresh_token) const;
  Result<SignedIn> sign_in_with_password(const std::string& email,
                                         const std::string& password) const;
  // Ends this one session only; other sessions of the user (the interface's) stay signed in.
  Status sign_out(const std::string& access_token) const;
  // Administration; needs the service-role key.
  Status admin_update_user(const std::string& user_id, const nlohmann::json& attributes) const;
  Status admin_delete_user(const std::string& user_id) const;

  // Database calls authorise with this token from now on (a user's access token, so that the
  // database applies that user's access rules).
  void set_auth_token(const std::string& token);

  // Table "profiles", key column "id".
  Result<std::optional<nlohmann::json>> select_profile(const std::string& user_id) const;
  Status upsert_profile(const nlohmann::json& row) const;
  Status delete_profile(const std::string& user_id) const;
  // A database function called with named arguments; its JSON result.
  Result<nlohmann::json> rpc(const std::string& function, const nlohmann::json& arguments) const;

 private:
  net::HttpRequest request(net::Method method, const std::string& path,
                           const std::string& bearer) const;
  std::string database_bearer() const;

  std::string url_;
  std::string api_key_;
  std::shared_ptr<const net::HttpClient> http_;
  const Clock& clock_;
  mutable std::mutex bearer_mutex_;
  std::string bearer_;
};

}  // namespace talvane::outside
