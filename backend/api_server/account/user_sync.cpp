/*
 * Sets the account module's current user from each request's bearer token. sync_backend_user first
 * records the token in the request context. With no token it restores the saved session; with a
 * token matching the single unexpired cached entry it reuses that user; otherwise it asks the
 * account service to check the token and caches the answer. The client's auth token is set only
 * after the current user.
 */
#include "backend/api_server/account/user_sync.h"

#include "common/console.h"
#include "common/text.h"

namespace talvane::api {

std::string read_bearer_token(const std::string& authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() < kScheme.size() ||
      ascii_lower(authorization.substr(0, kScheme.size())) != kScheme) {
    return {};
  }
  // The scheme check guarantees a space at index 6, so this takes everything after "bearer " and
  // trims it: "BEARER  abc \t" gives "abc", and "bearer a b" keeps "a b".
  return trim(authorization.substr(authorization.find(' ') + 1));
}

bool has_request_auth_token(const ApiRequest& request) {
  return request.context.had_token;
}

void invalidate_user_status_cache(ApiRequest& request) {
  request.context.user_status.reset();
  request.context.personal_voice.reset();
}

void apply_supabase_auth_token(outside::AccountServiceClient& client, const std::string& token) {
  client.set_auth_token(token);
}

BackendUserSync::BackendUserSync(account::AccountModule* account,
                                 std::chrono::milliseconds cache_ttl, const Clock& clock)
    : account_(account), cache_ttl_(cache_ttl), clock_(clock) {}

std::optional<outside::AuthUser> BackendUserSync::cached_user(const std::string& token) {
  std::lock_guard lock(cache_mutex_);
  // Only one entry is kept, so requests that alternate two tokens miss every time; expiry is
  // measured on the monotonic clock.
  if (cache_ && cache_->token == token && cache_->expiry > clock_.monotonic()) return cache_->user;
  return std::nullopt;
}

void BackendUserSync::remember(const std::string& token, const outside::AuthUser& user) {
  // The entry is built before the lock is taken, so only the swap is guarded.
  VerifiedUser entry{token, user, clock_.monotonic() + cache_ttl_};
  std::lock_guard lock(cache_mutex_);
  cache_ = std::move(entry);
}

void BackendUserSync::sync_backend_user_from_request(ApiRequest& request) {
  sync_backend_user(request.context, request.header("Authorization"));
}

void BackendUserSync::sync_backend_user(RequestContext& context, const std::string& authorization) {
  auto token = read_bearer_token(authorization);
  context.had_token = !token.empty();
  context.token = token.empty() ? std::nullopt : std::optional<std::string>(token);
  if (!account_) return;

  if (token.empty()) {
    if (!account_->restore_session()) account_->set_current_user(std::nullopt);
    return;
  }
  auto& client = account_->user_client();
  if (auto user = cached_user(token)) {
    account_->set_current_user(std::move(user));
    apply_supabase_auth_token(client, token);
    return;
  }
  auto check = client.check_token(token);
  if (!check.user) {
    console_line("AUTH JWT ERROR: " + check.user.error());
    // A failed check leaves no current user and no cache entry, and records in the context whether
    // the check reported the service unavailable.
    context.account_service_unavailable = check.unavailable;
    account_->set_current_user(std::nullopt);
    return;
  }
  const auto& user = *check.user;
  account_->set_current_user(user);
  remember(token, user);
  apply_supabase_auth_token(client, token);
}

}  // namespace talvane::api
