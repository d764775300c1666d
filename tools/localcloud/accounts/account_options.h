#pragma once
// Settings of the emulated account service, changeable at run time through the control API.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.h"

namespace talvane::localcloud {

struct AccountOptions {
  std::string jwt_secret = "talvane-localcloud-jwt-secret-for-tests-only";
  // Empty keys are replaced by HS256 tokens with the role "anon" / "service_role", as a Supabase
  // project issues them.
  std::string anon_key;
  std::string service_role_key;
  // The auth API's public address: the tokens' issuer and the base of e-mail links.
  std::string issuer = "http://127.0.0.1/auth/v1";
  // Where e-mail links and sign-ins land when the caller names no usable redirect address.
  std::string site_url = "http://localhost:3000";
  bool auto_confirm = false;
  std::chrono::seconds access_token_lifetime{3600};
  // A rotated refresh token still answers for this long, as concurrent refreshes need.
  std::chrono::seconds refresh_reuse_interval{10};
  std::chrono::seconds flow_state_lifetime{600};
  std::size_t minimum_password_length = 6;
  // Sign-up and recovery e-mails are refused as over the sending limit.
  bool email_rate_limited = false;
  // Without it the database has no "account_state_for_user" and every call of it fails.
  bool account_state_function = true;
  // The one named argument "account_state_for_user" accepts.
  std::string rpc_argument_name = "p_user_id";
  // The function answers a list of rows, or the row alone.
  bool rpc_returns_list = true;
  // The outside sign-in provider that /authorize accepts, and the account it signs in.
  std::string oauth_provider = "google";
  std::string oauth_email = "google.user@example.com";
  // libsodium's minimum hashing cost, for tests that create many users.
  bool fast_password_hashing = false;
};

// Fills in the derived keys.
AccountOptions resolve_keys(AccountOptions options);

class AccountStore;
class ProfileStore;

// What one request of the account service works with: a snapshot of the options.
struct AccountContext {
  AccountStore& users;
  ProfileStore& profiles;
  const AccountOptions& options;
  const Clock& clock;

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch())
        .count();
  }
};

}  // namespace talvane::localcloud
