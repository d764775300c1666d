#pragma once
// Access tokens, API keys and the user record as the account service's clients see them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "tools/localcloud/accounts/account_options.h"
#include "tools/localcloud/accounts/account_store.h"

namespace talvane::localcloud {

enum class Role { Invalid, Anon, Authenticated, ServiceRole };

// Who a bearer token or API key speaks for.
struct Caller {
  Role role = Role::Invalid;
  std::string user_id;     // authenticated callers only
  std::string session_id;  // authenticated callers only
  bool expired = false;    // a well-signed token past its expiry
};

Caller caller_for_token(const AccountOptions& options, std::int64_t now, const std::string& token);

std::string mint_access_token(const AccountContext& ctx, const UserRecord& user,
                              const std::string& session_id, const std::string& amr,
                              std::int64_t now);
std::string api_key_for_role(const std::string& secret, const std::string& role);

// The user object of the auth API.
nlohmann::json user_json(const UserRecord& user);
// The session object: tokens, expiry and the user.
nlohmann::json session_json(const AccountContext& ctx, const UserRecord& user,
                            const std::string& session_id, const std::string& amr,
                            const std::string& refresh_token, std::int64_t now);
// A fresh refresh token: "lc_rt_" and 24 random characters, a shape a check over logs can tell.
std::string new_refresh_token();

}  // namespace talvane::localcloud
