/*
 * Calls the account service over HTTP. Each call builds a request with request(), sends it through
 * the shared HttpClient and hands the result to read_answer, which turns transport failures, HTTP
 * errors and unparsable bodies into one error sentence. Auth calls authorise with the caller's
 * token or the API key. Database calls use database_bearer(), which set_auth_token changes under a
 * mutex. A stored session is taken over by reading the expiry from the access token locally and
 * refreshing the session once that time has passed.
 */
#include "backend/outside/account_service_client.h"

#include <chrono>
#include <cstdint>

#include "common/bounded_json.h"
#include "common/env.h"
#include "common/text.h"

namespace talvane::outside {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
constexpr auto kTimeout = 10s;
constexpr size_t kMaxErrorChars = 300;

// Removing every trailing '/' lets paths that start with '/' be appended without doubling it.
std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Returns an empty string for a non-object, a missing member or a non-string value, so callers
// only test for empty.
std::string text_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The sentence in an error answer: the auth API writes "message" or "msg" (older versions), OAuth
// style answers "error_description" or "error", the database "message".
std::string error_message(const json& body, long status) {
  // The first non-blank member in this order wins and is cut to kMaxErrorChars characters. A body
  // that is not JSON, or has none of these members, gives the HTTP status sentence instead.
  for (const char* name : {"message", "msg", "error_description", "error"}) {
    auto text = trim(text_member(body, name));
    if (!text.empty()) return text.substr(0, kMaxErrorChars);
  }
  return "Account service answered with HTTP " + std::to_string(status);
}

// The answer's JSON, or the error sentence. `empty_ok`: an empty 2xx body reads as null.
Result<json> read_answer(const Result<net::HttpResponse>& sent, bool empty_ok = false) {
  if (!sent) return Error{"Account service is unreachable: " + sent.error()};
  const auto& response = *sent;
  auto body = parse_json_bounded(response.body);
  // Error statuses are checked before the body is judged, so an HTML error page still yields a
  // sentence: a failed parse is not an object, so the status fallback is used.
  if (response.status >= 400) return Error{error_message(body, response.status)};
  const std::string unexpected = "Account service returned an unexpected response (HTTP " +
                                 std::to_string(response.status) + ")";
  // Statuses below 400 but outside 2xx, such as redirects, are refused without reading the body.
  if (response.status < 200 || response.status >= 300) return Error{unexpected};
  // A blank 2xx body, such as a 204 answer, reads as null only when empty_ok is set; otherwise it
  // is an unexpected answer.
  if (trim(response.body).empty()) {
    if (empty_ok) return json(nullptr);
    return Error{unexpected};
  }
  if (body.is_discarded()) return Error{unexpected};
  return body;
}

Result<AuthUser> user_from(const json& body) {
  auto id = text_member(body, "id");
  if (id.empty()) return Error{"Account service returned no user"};
  return AuthUser{id, text_member(body, "email"), body};
}

Result<SignedIn> signed_in_from(const json& body) {
  auto access = text_member(body, "access_token");
  auto refresh = text_member(body, "refresh_token");
  if (access.empty() || refresh.empty()) return Error{"Account service returned no session"};
  // The user comes from the "user" member. If that member is missing, the empty object fails the
  // id check, so a session without a user is refused.
  auto user = user_from(body.is_object() ? body.value("user", json::object()) : json::object());
  if (!user) return Error{user.error()};
  json session = body;
  return SignedIn{AuthSession{access, refresh, std::move(session)}, std::move(*user)};
}

// Accepts both the URL-safe and the standard alphabet, stops at the first '=' and refuses any
// other character. Each character adds six bits and a byte is emitted whenever eight are held.
// Four characters therefore give three bytes, and three characters give two, with the leftover
// bits dropped.
std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '-' || c == '+') {
      value = 62;
    } else if (c == '_' || c == '/') {
      value = 63;
    } else if (c == '=') {
      break;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The "exp" claim of a JWT, read without checking the signature (the service checks it).
std::optional<std::int64_t> token_expiry(const std::string& token) {
  // The payload is the part between the first and second '.'. A token with fewer than two dots, or
  // a payload that does not decode, gives no expiry.
  auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  auto claims = parse_json_bounded(*payload);
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number())
    return std::nullopt;
  return claims["exp"].get<std::int64_t>();
}

}  // namespace

AccountServiceSettings read_account_service_settings() {
  AccountServiceSettings settings;
  // Key choice: with only SUPABASE_ANON_KEY set, the user, admin and password-check keys are all
  // the anon key. With only the service-role key set, all three are the service-role key.
  settings.url = without_trailing_slash(env_or("SUPABASE_URL", kDefaultSupabaseUrl));
  const auto service_role = env_or("SUPABASE_SERVICE_ROLE_KEY", "");
  const auto anon = env_or("SUPABASE_ANON_KEY", "");
  settings.user_key = !service_role.empty() ? service_role
                      : !anon.empty()       ? anon
                                            : std::string(kDefaultSupabasePublicKey);
  settings.admin_key = !service_role.empty() ? service_role : settings.user_key;
  settings.password_check_key = !anon.empty() ? anon : settings.user_key;
  return settings;
}

AccountServiceClient::AccountServiceClient(std::string project_url, std::string api_key,
                                           std::shared_ptr<const net::HttpClient> http,
                                           const Clock& clock)
    : url_(without_trailing_slash(std::move(project_url))),
      api_key_(std::move(api_key)),
      http_(std::move(http)),
      clock_(clock),
      bearer_(api_key_) {}

// Every request carries the API key in apikey and the given token as bearer, with fixed connect
// and total timeouts. Callers add Content-Type and Prefer headers themselves.
net::HttpRequest AccountServiceClient::request(net::Method method, const std::string& path,
                                               const std::string& bearer) const {
  net::HttpRequest request;
  request.method = method;
  request.url = url_ + path;
  request.connect_timeout = kConnectTimeout;
  request.timeout = kTimeout;
  request.headers = {{"apikey", api_key_},
                     {"Authorization", "Bearer " + bearer},
                     {"Accept", "application/json"},
                     {"X-Supabase-Api-Version", "2024-01-01"}};
  return request;
}

// Returns a copy taken under the mutex, so a concurrent set_auth_token cannot race with it.
std::string AccountServiceClient::database_bearer() const {
  std::lock_guard lock(bearer_mutex_);
  return bearer_;
}

void AccountServiceClient::set_auth_token(const std::string& token) {
  std::lock_guard lock(bearer_mutex_);
  bearer_ = token;
}

Result<AuthUser> AccountServiceClient::get_user(const std::string& access_token) const {
  return check_token(access_token).user;
}

TokenCheck AccountServiceClient::check_token(const std::string& access_token) const {
  // An empty token is treated as a refusal rather than a missing verdict, so unavailable stays
  // false.
  if (access_token.empty()) return {Error{"Access token is missing"}, false};
  auto sent = http_->send(request(net::Method::kGet, "/auth/v1/user", access_token));
  // Only a 4xx answer counts as the service refusing the token. Unreachable, 5xx and other failed
  // answers set unavailable, and so does a 2xx answer without a user id.
  const bool refused = sent && sent->status >= 400 && sent->status < 500;
  auto body = read_answer(sent);
  if (!body) return {Error{body.error()}, !refused};
  auto user = user_from(*body);
  const bool unavailable = !user;
  return {std::move(user), unavailable};
}

Result<SignedIn> AccountServiceClient::set_session(const std::string& access_token,
                                                   const std::string& refresh_token) const {
  if (access_token.empty() || refresh_token.empty()) return Error{"Session tokens are missing"};
  auto expires_at = token_expiry(access_token);
  if (!expires_at) return Error{"Access token is not a valid JWT"};
  // Expiry is compared with the wall clock in whole seconds; a token expiring exactly now is
  // refreshed.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count();
  if (*expires_at <= now) return refresh_session(refresh_token);
  auto user = get_user(access_token);
  if (!user) return Error{user.error()};
  // raw mirrors a token answer; for example, exp 1000 with now 940 gives expires_in 60.
  json raw = {{"access_token", access_token}, {"refresh_token", refresh_token},
              {"token_type", "bearer"},       {"expires_in", *expires_at - now},
              {"expires_at", *expires_at},    {"user", user->raw}};
  return SignedIn{AuthSession{access_token, refresh_token, std::move(raw)}, std::move(*user)};
}

Result<SignedIn> AccountServiceClient::refresh_session(const std::string& refresh_token) const {
  if (refresh_token.empty()) return Error{"Refresh token is missing"};
  // Authorised with the API key rather than a user token; the refresh token travels in the JSON
  // body.
  auto sent = request(net::Method::kPost, "/auth/v1/token?grant_type=refresh_token", api_key_);
  sent.headers.emplace_back("Content-Type", "application/json");
  sent.body = json{{"refresh_token", refresh_token}}.dump();
  auto body = read_answer(http_->send(sent));
  if (!body) return Error{body.error()};
  return signed_in_from(*body);
}

Result<SignedIn> AccountServiceClient::sign_in_with_password(const std::string& email,
                                                             const std::string& password) const {
  auto sent = request(net::Method::kPost, "/auth/v1/token?grant_type=password", api_key_);
  sent.headers.emplace_back("Content-Type", "application/json");
  sent.body = json{{"email", email}, {"password", password}}.dump();
  auto body = read_answer(http_->send(sent));
  if (!body) return Error{body.error()};
  return signed_in_from(*body);
}

Status AccountServiceClient::sign_out(const std::string& access_token) const {
  // An empty token sends nothing and succeeds; an empty answer body also counts as success.
  if (access_token.empty()) return ok_status();
  auto body = read_answer(
      http_->send(request(net::Method::kPost, "/auth/v1/logout?scope=local", access_token)),
      /*empty_ok=*/true);
  if (!body) return Error{body.error()};
  return ok_status();
}

Status AccountServiceClient::admin_update_user(const std::string& user_id,
                                               const json& attributes) const {
  auto sent =
      request(net::Method::kPut, "/auth/v1/admin/users/" + percent_encode(user_id), api_key_);
  sent.headers.emplace_back("Content-Type", "application/json");
  sent.body = attributes.dump();
  auto body = read_answer(http_->send(sent));
  if (!body) return Error{body.error()};
  return ok_status();
}

Status AccountServiceClient::admin_delete_user(const std::string& user_id) const {
  auto sent =
      request(net::Method::kDelete, "/auth/v1/admin/users/" + percent_encode(user_id), api_key_);
  sent.headers.emplace_back("Content-Type", "application/json");
  sent.body = json{{"should_soft_delete", false}}.dump();
  auto body = read_answer(http_->send(sent), /*empty_ok=*/true);
  if (!body) return Error{body.error()};
  return ok_status();
}

Result<std::optional<json>> AccountServiceClient::select_profile(const std::string& user_id) const {
  auto body = read_answer(http_->send(
      request(net::Method::kGet, "/rest/v1/profiles?select=*&id=eq." + percent_encode(user_id),
              database_bearer())));
  if (!body) return Error{body.error()};
  if (!body->is_array()) return Error{"Account service returned an unexpected response"};
  // The filter is id=eq.<id>. An empty array, or a first element that is not an object, means no
  // profile rather than an error.
  if (body->empty() || !(*body)[0].is_object()) return std::optional<json>();
  return std::optional<json>((*body)[0]);
}

Status AccountServiceClient::upsert_profile(const json& row) const {
  auto sent = request(net::Method::kPost, "/rest/v1/profiles", database_bearer());
  sent.headers.emplace_back("Content-Type", "application/json");
  // merge-duplicates makes the insert update the existing row on a key conflict, so this one call
  // both creates and updates.
  sent.headers.emplace_back("Prefer", "return=representation,resolution=merge-duplicates");
  sent.body = row.dump();
  auto body = read_answer(http_->send(sent), /*empty_ok=*/true);
  if (!body) return Error{body.error()};
  return ok_status();
}

Status AccountServiceClient::delete_profile(const std::string& user_id) const {
  auto sent = request(net::Method::kDelete, "/rest/v1/profiles?id=eq." + percent_encode(user_id),
                      database_bearer());
  sent.headers.emplace_back("Prefer", "return=representation");
  auto body = read_answer(http_->send(sent), /*empty_ok=*/true);
  if (!body) return Error{body.error()};
  return ok_status();
}

Result<json> AccountServiceClient::rpc(const std::string& function, const json& arguments) const {
  auto sent =
      request(net::Method::kPost, "/rest/v1/rpc/" + percent_encode(function), database_bearer());
  sent.headers.emplace_back("Content-Type", "application/json");
  sent.body = arguments.dump();
  return read_answer(http_->send(sent), /*empty_ok=*/true);
}

}  // namespace talvane::outside
