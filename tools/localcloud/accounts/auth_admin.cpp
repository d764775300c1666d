/*
 * Serves the administrative user endpoints: each call must first pass require_service_role, then
 * the body is parsed and the path selects listing, creating, or one user's read, update or delete.
 * create_user and one_user both run apply_attributes, which changes the UserRecord in place, and
 * only after it succeeds write the record through ctx.users.
 */
#include "tools/localcloud/accounts/auth_admin.h"

#include "common/text.h"
#include "tools/localcloud/accounts/account_store.h"
#include "tools/localcloud/accounts/account_tokens.h"
#include "tools/localcloud/accounts/address_checks.h"
#include "tools/localcloud/accounts/auth_errors.h"
#include "tools/localcloud/accounts/password_hash.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

std::optional<HttpReply> require_service_role(const AccountContext& ctx, const HttpCall& call) {
  // Accepts the service_role_key itself or any valid JWT whose role is service_role; a missing
  // token gives 401, any other token 403.
  std::string token = bearer_token(call);
  if (token.empty())
    return auth_error(call, 401, "no_authorization", "This endpoint requires a Bearer token");
  if (caller_for_token(ctx.options, ctx.now(), token).role != Role::ServiceRole)
    return auth_error(call, 403, "not_admin", "User not allowed");
  return std::nullopt;
}

// Applies the members an administrator may set; an error reply for bad values.
std::optional<HttpReply> apply_attributes(const AccountContext& ctx, const HttpCall& call,
                                          const json& body, UserRecord& user) {
  if (body.contains("password")) {
    const std::string password = text_member(body, "password");
    // The password is checked and hashed first, so a too-short one returns before any other member
    // of the record is changed.
    if (password.size() < ctx.options.minimum_password_length)
      return auth_error(call, 422, "weak_password",
                        "Password should be at least " +
                            std::to_string(ctx.options.minimum_password_length) + " characters.");
    user.password_hash = hash_password(password, ctx.options.fast_password_hashing);
  }
  const std::string now = iso8601_utc(ctx.now());
  auto confirm = body.find("email_confirm");
  // email_confirm acts only when true and the user is still unconfirmed; it also drops the pending
  // confirmation token so that link stops working. false never unconfirms a user.
  if (confirm != body.end() && confirm->is_boolean() && confirm->get<bool>() &&
      !user.email_confirmed_at) {
    user.email_confirmed_at = now;
    user.confirmation_token.reset();
  }
  // Both member names are merged in this order, so on a shared key "data" wins; update replaces
  // top-level keys and keeps the rest, e.g. {"a":1,"b":2} with {"b":3} becomes {"a":1,"b":3}.
  for (const char* name : {"user_metadata", "data"}) {
    auto it = body.find(name);
    if (it != body.end() && it->is_object()) user.user_metadata.update(*it);
  }
  user.updated_at = now;
  return std::nullopt;
}

HttpReply create_user(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string email = ascii_lower(trim(text_member(body, "email")));
  if (!plausible_email(email))
    return auth_error(call, 400, "validation_failed",
                      "Unable to validate email address: invalid format");
  // Checked before apply_attributes so a taken address costs no password hashing; insert_user
  // below still catches a duplicate stored in between.
  if (ctx.users.user_by_email(email))
    return auth_error(call, 422, "email_exists",
                      "A user with this email address has already been registered");
  UserRecord user;
  user.id = new_uuid();
  user.email = email;
  user.created_at = iso8601_utc(ctx.now());
  // A failed attribute check returns before the insert, so no user is stored.
  if (auto failure = apply_attributes(ctx, call, body, user)) return *failure;
  if (!ctx.users.insert_user(user))
    return auth_error(call, 422, "email_exists",
                      "A user with this email address has already been registered");
  return json_reply(user_json(user));
}

HttpReply one_user(const AccountContext& ctx, const HttpCall& call, const std::string& id,
                   const json& body) {
  // Ids that do not look like a UUID get 404 without a lookup; valid ones are lowercased first, so
  // an upper-case id finds the same user.
  auto user = looks_like_uuid(id) ? ctx.users.user_by_id(ascii_lower(id)) : std::nullopt;
  if (!user) return auth_error(call, 404, "user_not_found", "User not found");
  if (call.method == "GET") return json_reply(user_json(*user));
  if (call.method == "PUT") {
    const std::string email = ascii_lower(trim(text_member(body, "email")));
    // Sending the current address, or none, is allowed; only a different one is refused.
    if (!email.empty() && email != user->email)
      return auth_error(call, 422, "validation_failed",
                        "Changing the email address is not supported");
    if (auto failure = apply_attributes(ctx, call, body, *user)) return *failure;
    ctx.users.update_user(*user);
    return json_reply(user_json(*user));
  }
  if (call.method == "DELETE") {
    // The reply is {} whatever delete_user returns.
    ctx.users.delete_user(user->id);
    return json_reply(json::object());
  }
  return auth_error(call, 405, "method_not_allowed", "Method not allowed");
}

}  // namespace

HttpReply handle_auth_admin(const AccountContext& ctx, const HttpCall& call,
                            const std::string& path) {
  // The role check runs before the body is parsed, so a caller without the service role gets 401
  // or 403 even when its body is bad JSON.
  if (auto refused = require_service_role(ctx, call)) return *refused;
  auto body = parse_json_body(call.body);
  if (!body || !body->is_object())
    return auth_error(call, 400, "bad_json", "Could not parse request body as JSON");
  if (path == "/users") {
    if (call.method == "GET") {
      json users = json::array();
      for (const auto& user : ctx.users.users()) users.push_back(user_json(user));
      return json_reply({{"users", users}, {"aud", "authenticated"}});
    }
    if (call.method == "POST") return create_user(ctx, call, *body);
    return auth_error(call, 405, "method_not_allowed", "Method not allowed");
  }
  const std::string prefix = "/users/";
  // The id part must be non-empty and hold no further '/': "/users/abc" goes to one_user, while
  // "/users/" and "/users/abc/x" get 404.
  if (path.rfind(prefix, 0) == 0 && path.size() > prefix.size() &&
      path.find('/', prefix.size()) == std::string::npos)
    return one_user(ctx, call, path.substr(prefix.size()), *body);
  return auth_error(call, 404, "not_found", "Not Found");
}

}  // namespace talvane::localcloud
