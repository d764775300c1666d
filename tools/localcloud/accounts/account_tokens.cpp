/*
 * Turns the project's JWT secret into API keys, maps an incoming token or key to a Caller, and
 * builds the access tokens, user objects and session objects the auth endpoints return.
 * resolve_keys has to run on the options first so that caller_for_token can compare against both
 * keys. session_json mints the access token and embeds user_json with the same `now`, so its
 * expiry fields and the token's exp agree.
 */
#include "tools/localcloud/accounts/account_tokens.h"

#include "tools/localcloud/accounts/jwt.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/http/json_body.h"

namespace talvane::localcloud {

using nlohmann::json;

AccountOptions resolve_keys(AccountOptions options) {
  // Only unset keys are derived; keys given in the options are kept as they are.
  if (options.anon_key.empty()) options.anon_key = api_key_for_role(options.jwt_secret, "anon");
  if (options.service_role_key.empty())
    options.service_role_key = api_key_for_role(options.jwt_secret, "service_role");
  return options;
}

// The claims are fixed apart from the role and carry no exp, so the key depends only on secret and
// role, and caller_for_token's expiry check never applies to it.
std::string api_key_for_role(const std::string& secret, const std::string& role) {
  // No expiry: project keys live until the secret changes.
  return sign_jwt({{"iss", "supabase-localcloud"}, {"role", role}, {"iat", 1700000000}}, secret);
}

Caller caller_for_token(const AccountOptions& options, std::int64_t now, const std::string& token) {
  Caller caller;
  // An empty token yields a caller with role Invalid.
  if (token.empty()) return caller;
  // The raw project keys are matched before any JWT check, so a key is recognized without being
  // verified as a token.
  if (equal_secrets(token, options.service_role_key)) {
    caller.role = Role::ServiceRole;
    return caller;
  }
  if (equal_secrets(token, options.anon_key)) {
    caller.role = Role::Anon;
    return caller;
  }
  auto claims = verify_jwt(token, options.jwt_secret);
  if (!claims) return caller;
  auto exp = claims->find("exp");
  // exp is checked only when present and numeric, and exp equal to now already counts as expired
  // (exp 1000 at now 1000). A token without exp never expires here.
  if (exp != claims->end() && exp->is_number() && exp->get<std::int64_t>() <= now) {
    caller.expired = true;
    return caller;
  }
  const std::string role = text_member(*claims, "role");
  if (role == "service_role") {
    caller.role = Role::ServiceRole;
  } else if (role == "anon") {
    caller.role = Role::Anon;
  } else if (role == "authenticated" && !text_member(*claims, "sub").empty()) {
    caller.role = Role::Authenticated;
    caller.user_id = text_member(*claims, "sub");
    caller.session_id = text_member(*claims, "session_id");
  }
  return caller;
}

std::string mint_access_token(const AccountContext& ctx, const UserRecord& user,
                              const std::string& session_id, const std::string& amr,
                              std::int64_t now) {
  // The lifetime is added to now: now 1000 with a 3600-second lifetime gives exp 4600, the same
  // value session_json reports as expires_at.
  json claims = {
      {"aud", "authenticated"},
      {"exp", now + ctx.options.access_token_lifetime.count()},
      {"iat", now},
      {"iss", ctx.options.issuer},
      {"sub", user.id},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", {{"provider", user.provider}, {"providers", {user.provider}}}},
      {"user_metadata", user.user_metadata},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({{{"method", amr}, {"timestamp", now}}})},
      {"session_id", session_id},
      {"is_anonymous", false},
  };
  return sign_jwt(claims, ctx.options.jwt_secret);
}

json user_json(const UserRecord& user) {
  // The one identity reuses the user id for all its ids, and its email_verified follows the
  // confirmation time.
  const bool confirmed = user.email_confirmed_at.has_value();
  json identity = {
      {"identity_id", user.id},
      {"id", user.id},
      {"user_id", user.id},
      {"identity_data",
       {{"email", user.email},
        {"email_verified", confirmed},
        {"phone_verified", false},
        {"sub", user.id}}},
      {"provider", user.provider},
      {"created_at", user.created_at},
      {"updated_at", user.updated_at},
      {"email", user.email},
  };
  if (user.last_sign_in_at) identity["last_sign_in_at"] = *user.last_sign_in_at;
  json out = {
      {"id", user.id},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", {{"provider", user.provider}, {"providers", {user.provider}}}},
      {"user_metadata", user.user_metadata},
      {"identities", json::array({identity})},
      {"created_at", user.created_at},
      {"updated_at", user.updated_at},
      {"is_anonymous", false},
  };
  // Absent optional fields are left out of the object rather than written as null; confirmed_at
  // mirrors email_confirmed_at.
  if (user.email_confirmed_at) {
    out["email_confirmed_at"] = *user.email_confirmed_at;
    out["confirmed_at"] = *user.email_confirmed_at;
  }
  if (user.confirmation_sent_at) out["confirmation_sent_at"] = *user.confirmation_sent_at;
  if (user.recovery_sent_at) out["recovery_sent_at"] = *user.recovery_sent_at;
  if (user.last_sign_in_at) out["last_sign_in_at"] = *user.last_sign_in_at;
  return out;
}

json session_json(const AccountContext& ctx, const UserRecord& user, const std::string& session_id,
                  const std::string& amr, const std::string& refresh_token, std::int64_t now) {
  const auto lifetime = ctx.options.access_token_lifetime.count();
  return {
      {"access_token", mint_access_token(ctx, user, session_id, amr, now)},
      {"token_type", "bearer"},
      {"expires_in", lifetime},
      {"expires_at", now + lifetime},
      {"refresh_token", refresh_token},
      {"user", user_json(user)},
  };
}

std::string new_refresh_token() {
  // 18 random bytes are 144 bits, which base64url writes as exactly 24 characters with no padding.
  return "lc_rt_" + base64url_encode(random_bytes(18));
}

}  // namespace talvane::localcloud
