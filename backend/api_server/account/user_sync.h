#pragma once
// Turns the bearer token of each request into the account backend's current user. A verified
// token's user is reused for a while, so a busy interface costs one account-service round trip
// per token and period instead of one per request.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "backend/account/account_module.h"
#include "backend/api_server/http/api_types.h"
#include "common/clock.h"
#include "backend/outside/account_service_client.h"

namespace talvane::api {

// The token of an "Authorization: Bearer <token>" header ("bearer" in any letter case); empty for
// any other scheme or none.
std::string read_bearer_token(const std::string& authorization);

// Whether the request carried a non-empty bearer token.
bool has_request_auth_token(const ApiRequest& request);
// Drops the request's cached user status and personal-voice state, so the next read asks the
// account database again.
void invalidate_user_status_cache(ApiRequest& request);
// Database calls of `client` speak for the token's user from now on.
void apply_supabase_auth_token(outside::AccountServiceClient& client, const std::string& token);

class BackendUserSync {
 public:
  // Without an account module every request runs signed out.
  BackendUserSync(account::AccountModule* account, std::chrono::milliseconds cache_ttl,
                  const Clock& clock = system_clock());

  // The before-request hook: records the request's token and sets the current user from it, or
  // from the saved session when there is no token.
  void sync_backend_user_from_request(ApiRequest& request);
  // The same from the request's "Authorization" header value.
  void sync_backend_user(RequestContext& context, const std::string& authorization);

 private:
  struct VerifiedUser {
    std::string token;
    outside::AuthUser user;
    Clock::MonotonicTime expiry;
  };
  std::optional<outside::AuthUser> cached_user(const std::string& token);
  void remember(const std::string& token, const outside::AuthUser& user);

  account::AccountModule* account_;
  std::chrono::milliseconds cache_ttl_;
  const Clock& clock_;
  // Held only to read or replace the entry, never during a network call.
  std::mutex cache_mutex_;
  std::optional<VerifiedUser> cache_;
};

}  // namespace talvane::api
