/*
 * Routes the public auth endpoints: sign-up, the password, refresh-token and PKCE token grants,
 * reading and updating the signed-in user, logout, recovery, e-mail verification and the test
 * provider's outside sign-in. Handlers share ctx.users for records and ctx.now() for time, and
 * each successful sign-in goes through open_session, which stamps last_sign_in_at, creates a
 * session with its first refresh token and builds the session object. PKCE takes three steps:
 * signup, recover or authorize store a flow with the challenge, the e-mail link or authorize give
 * it a code, and pkce_grant trades code and verifier for a session. Confirmation and recovery
 * tokens live on the user record and consume_token clears them, so each link works once.
 */
#include "tools/localcloud/accounts/auth_api.h"

#include <variant>

#include "common/text.h"
#include "tools/localcloud/accounts/account_store.h"
#include "tools/localcloud/accounts/account_tokens.h"
#include "tools/localcloud/accounts/address_checks.h"
#include "tools/localcloud/accounts/auth_admin.h"
#include "tools/localcloud/accounts/auth_errors.h"
#include "tools/localcloud/accounts/password_hash.h"
#include "tools/localcloud/crypto/encoding.h"
#include "tools/localcloud/http/json_body.h"
#include "tools/localcloud/http/replies.h"
#include "tools/localcloud/http/request_fields.h"
#include "tools/localcloud/http/url_encoding.h"

namespace talvane::localcloud {
namespace {

using nlohmann::json;

constexpr const char* kInvalidOtp = "Token has expired or is invalid";
constexpr const char* kNoRefreshToken = "Invalid Refresh Token: Refresh Token Not Found";

HttpReply weak_password(const HttpCall& call, const AccountOptions& options) {
  HttpReply reply =
      auth_error(call, 422, "weak_password",
                 "Password should be at least " + std::to_string(options.minimum_password_length) +
                     " characters.");
  // The error body from auth_error is parsed again to add a weak_password member with the reason
  // "length".
  auto body = json::parse(reply.body);
  body["weak_password"] = {{"reasons", {"length"}}};
  reply.body = body.dump();
  return reply;
}

std::string redirect_target(const AccountContext& ctx, const std::string& asked,
                            const std::optional<std::string>& stored = std::nullopt) {
  // Precedence: the asked address if it is an absolute http or https URL, then the address stored
  // with the user's token, then site_url; asking for "/home" with nothing stored gives site_url.
  if (safe_redirect_target(asked)) return asked;
  if (stored && safe_redirect_target(*stored)) return *stored;
  return ctx.options.site_url;
}

// A started PKCE flow, when the call brought a code challenge.
struct Challenge {
  std::string code_challenge;
  std::string method;
};

std::variant<std::optional<Challenge>, HttpReply> read_challenge(const HttpCall& call,
                                                                 const json& body) {
  std::string challenge = text_member(body, "code_challenge");
  std::string method = ascii_lower(text_member(body, "code_challenge_method"));
  if (challenge.empty()) challenge = query_value(call, "code_challenge");
  if (method.empty()) method = ascii_lower(query_value(call, "code_challenge_method"));
  // Neither value present means no PKCE, and the caller goes on without a flow; body members take
  // priority over query parameters.
  if (challenge.empty() && method.empty()) return std::optional<Challenge>();
  // A challenge without a method, a method without a challenge, or any method but s256 or plain is
  // refused; the method is lower-cased, so "S256" is accepted.
  if (challenge.empty() || (method != "s256" && method != "plain"))
    return auth_error(call, 400, "validation_failed",
                      "PKCE flow requires code_challenge_method and code_challenge");
  return std::optional<Challenge>(Challenge{challenge, method});
}

void start_flow(const AccountContext& ctx, const std::string& user_id, const std::string& type,
                const Challenge& challenge, std::optional<std::string> code = std::nullopt) {
  // Each flow gets a fresh id and the current time; only authorize passes a code at once, while
  // signup and recovery flows get theirs later from verify_get.
  ctx.users.insert_flow(FlowState{new_uuid(), user_id, type, challenge.code_challenge,
                                  challenge.method, code, ctx.now()});
}

json open_session(const AccountContext& ctx, UserRecord& user, const std::string& amr) {
  const auto now = ctx.now();
  // last_sign_in_at is saved before the session is created, so the user object in the reply
  // already carries it.
  user.last_sign_in_at = iso8601_utc(now);
  ctx.users.update_user(user);
  std::string refresh = new_refresh_token();
  std::string session_id = ctx.users.create_session(user.id, amr, refresh, now);
  return session_json(ctx, user, session_id, amr, refresh, now);
}

std::vector<std::pair<std::string, std::string>> session_fragment(const json& session,
                                                                  const std::string& type) {
  // Fragment values are text, so the numeric expiry members are turned into decimal strings.
  return {{"access_token", session["access_token"]},
          {"expires_at", std::to_string(session["expires_at"].get<std::int64_t>())},
          {"expires_in", std::to_string(session["expires_in"].get<std::int64_t>())},
          {"refresh_token", session["refresh_token"]},
          {"token_type", "bearer"},
          {"type", type}};
}

struct SignedIn {
  UserRecord user;
  std::string session_id;
};

std::variant<SignedIn, HttpReply> require_user(const AccountContext& ctx, const HttpCall& call) {
  std::string token = bearer_token(call);
  if (token.empty())
    return auth_error(call, 401, "no_authorization", "This endpoint requires a Bearer token");
  Caller caller = caller_for_token(ctx.options, ctx.now(), token);
  // Expiry is reported apart from other failures and must be tested first, because
  // caller_for_token returns an expired caller with role Invalid.
  if (caller.expired)
    return auth_error(call, 403, "bad_jwt",
                      "invalid JWT: unable to parse or verify signature, token has invalid "
                      "claims: token is expired");
  // The anon and service-role keys are recognized but are not Authenticated, so they are refused
  // here too.
  if (caller.role != Role::Authenticated)
    return auth_error(call, 403, "bad_jwt",
                      "invalid JWT: unable to parse or verify signature, token is malformed");
  auto user = ctx.users.user_by_id(caller.user_id);
  if (!user)
    return auth_error(call, 403, "user_not_found", "User from sub claim in JWT does not exist");
  // A signed token is honored only while its session exists, so logout cuts off access tokens
  // before their exp.
  if (!ctx.users.session_exists(caller.session_id))
    return auth_error(call, 403, "session_not_found",
                      "Session from session_id claim in JWT does not exist");
  return SignedIn{std::move(*user), caller.session_id};
}

HttpReply rate_limited(const HttpCall& call) {
  return auth_error(call, 429, "over_email_send_rate_limit", "email rate limit exceeded");
}

HttpReply signup(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string email = ascii_lower(trim(text_member(body, "email")));
  const std::string password = text_member(body, "password");
  if (email.empty())
    return auth_error(call, 400, "validation_failed", "To signup, please provide your email");
  if (!plausible_email(email))
    return auth_error(call, 400, "validation_failed",
                      "Unable to validate email address: invalid format");
  if (password.empty())
    return auth_error(call, 422, "validation_failed", "Signup requires a valid password");
  if (password.size() < ctx.options.minimum_password_length)
    return weak_password(call, ctx.options);
  auto challenge = read_challenge(call, body);
  if (auto* failure = std::get_if<HttpReply>(&challenge)) return *failure;
  const auto& pkce = std::get<std::optional<Challenge>>(challenge);
  // The rate limit blocks sign-up only when auto_confirm is off.
  if (ctx.options.email_rate_limited && !ctx.options.auto_confirm) return rate_limited(call);
  const std::string now = iso8601_utc(ctx.now());
  // The redirect is resolved now and stored with the confirmation token, for verify_get to fall
  // back on when the link is opened.
  const std::string redirect = redirect_target(ctx, query_value(call, "redirect_to"));

  if (auto existing = ctx.users.user_by_email(email)) {
    if (existing->email_confirmed_at) {
      // With auto_confirm on, the duplicate is reported plainly.
      if (ctx.options.auto_confirm)
        return auth_error(call, 422, "user_already_exists", "User already registered");
      // With confirmations on, a taken address answers like a new one so that sign-up cannot be
      // used to find out who has an account.
      UserRecord decoy = *existing;
      decoy.id = new_uuid();
      // optional::emplace returns the stored value, so one statement gives created_at, updated_at
      // and confirmation_sent_at the same time.
      decoy.created_at = decoy.updated_at = decoy.confirmation_sent_at.emplace(now);
      decoy.email_confirmed_at.reset();
      decoy.last_sign_in_at.reset();
      json out = user_json(decoy);
      // The decoy is never stored, so its fresh id matches no record; its identities list is
      // emptied.
      out["identities"] = json::array();
      return auth_json(200, out);
    }
    // An unconfirmed address may sign up again: the new password replaces the old one and a fresh
    // confirmation token replaces the earlier one, so only the newest link works.
    existing->password_hash = hash_password(password, ctx.options.fast_password_hashing);
    existing->confirmation_token = random_hex(28);
    existing->confirmation_sent_at = now;
    existing->confirmation_redirect = redirect;
    existing->updated_at = now;
    ctx.users.update_user(*existing);
    if (pkce) start_flow(ctx, existing->id, "signup", *pkce);
    return auth_json(200, user_json(*existing));
  }

  UserRecord user;
  user.id = new_uuid();
  user.email = email;
  user.password_hash = hash_password(password, ctx.options.fast_password_hashing);
  // Only an object under "data" becomes metadata; any other type is ignored.
  if (body.contains("data") && body["data"].is_object()) user.user_metadata = body["data"];
  user.created_at = user.updated_at = now;
  if (ctx.options.auto_confirm) {
    user.email_confirmed_at = now;
  } else {
    user.confirmation_token = random_hex(28);
    user.confirmation_sent_at = now;
    user.confirmation_redirect = redirect;
  }
  // insert_user reports an address taken after the lookup above, as when two sign-ups for it race.
  if (!ctx.users.insert_user(user))
    return auth_error(call, 422, "user_already_exists", "User already registered");
  // With auto_confirm the user is signed in at once and no PKCE flow is stored, since no
  // confirmation token exists for a link to carry.
  if (ctx.options.auto_confirm) return auth_json(200, open_session(ctx, user, "password"));
  if (pkce) start_flow(ctx, user.id, "signup", *pkce);
  return auth_json(200, user_json(user));
}

HttpReply password_grant(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string email = ascii_lower(trim(text_member(body, "email")));
  const std::string password = text_member(body, "password");
  if (email.empty() || password.empty())
    return auth_error(call, 400, "validation_failed", "missing email or phone");
  auto user = ctx.users.user_by_email(email);
  // A missing user and a wrong password give the same reply, so it does not reveal whether the
  // address exists.
  if (!user || !verify_password(user->password_hash, password))
    return auth_error(call, 400, "invalid_credentials", "Invalid login credentials");
  // The password is checked before confirmation, so "Email not confirmed" is only shown to someone
  // who knows the password.
  if (!user->email_confirmed_at)
    return auth_error(call, 400, "email_not_confirmed", "Email not confirmed");
  return auth_json(200, open_session(ctx, *user, "password"));
}

HttpReply refresh_grant(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string token = text_member(body, "refresh_token");
  if (token.empty()) return auth_error(call, 400, "validation_failed", "refresh_token required");
  auto record = ctx.users.refresh_token(token);
  if (!record) return auth_error(call, 400, "refresh_token_not_found", kNoRefreshToken);
  auto user = ctx.users.user_by_id(record->user_id);
  if (!user) return auth_error(call, 400, "refresh_token_not_found", kNoRefreshToken);
  const auto now = ctx.now();
  std::string next = new_refresh_token();
  // The normal path: the token is unrevoked and rotate_refresh_token revokes it and makes next
  // active in one step; it fails if a concurrent call revoked it first.
  if (!record->revoked_at && ctx.users.rotate_refresh_token(token, next, now))
    return auth_json(200, session_json(ctx, *user, record->session_id, record->amr, next, now));
  // The record is read again because a concurrent rotation may have revoked it after the first
  // read.
  auto revoked = ctx.users.refresh_token(token);
  // A recently revoked token still works within refresh_reuse_interval and gets the session's
  // current token instead of a new one: revoked at 100 with an interval of 10, it works through
  // now 110 and fails at 111. Without an active token the session is deleted as well.
  if (revoked && revoked->revoked_at &&
      now - *revoked->revoked_at <= ctx.options.refresh_reuse_interval.count()) {
    if (auto active = ctx.users.active_refresh_token(record->session_id))
      return auth_json(200,
                       session_json(ctx, *user, record->session_id, record->amr, *active, now));
  }
  // Reuse of a spent token means it leaked: the whole session goes.
  ctx.users.delete_session(record->session_id);
  return auth_error(call, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
}

HttpReply pkce_grant(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string code = text_member(body, "auth_code");
  const std::string verifier = text_member(body, "code_verifier");
  if (code.empty() || verifier.empty())
    return auth_error(call, 400, "validation_failed",
                      "invalid request: both auth code and code verifier should be non-empty");
  auto flow = ctx.users.flow_by_code(code);
  // The flow must exist with this code and be no older than flow_state_lifetime: created at 1000
  // with a lifetime of 300, it is accepted at 1300 and refused at 1301.
  if (!flow || ctx.now() - flow->created_at > ctx.options.flow_state_lifetime.count())
    return auth_error(call, 404, "flow_state_not_found",
                      "invalid flow state, no valid flow state found");
  const std::string expected =
      flow->challenge_method == "plain" ? verifier : base64url_encode(sha256(verifier));
  if (!equal_secrets(expected, flow->code_challenge))
    return auth_error(call, 403, "bad_code_verifier",
                      "code challenge does not match previously saved code verifier");
  // The flow is deleted before the user lookup, so a code works only once even if the user is
  // gone.
  ctx.users.delete_flow(flow->id);
  auto user = ctx.users.user_by_id(flow->user_id);
  if (!user) return auth_error(call, 404, "user_not_found", "User not found");
  // Only flows from authorize sign in as "oauth"; signup and recovery flows sign in as "otp".
  return auth_json(200, open_session(ctx, *user, flow->auth_type == "oauth" ? "oauth" : "otp"));
}

HttpReply token_grant(const AccountContext& ctx, const HttpCall& call, const json& body) {
  // The grant type is read from the query string, not the body; a missing or unknown value gets
  // 400.
  const std::string grant = query_value(call, "grant_type");
  if (grant == "password") return password_grant(ctx, call, body);
  if (grant == "refresh_token") return refresh_grant(ctx, call, body);
  if (grant == "pkce") return pkce_grant(ctx, call, body);
  return auth_error(call, 400, "validation_failed", "unsupported_grant_type");
}

HttpReply get_user(const AccountContext& ctx, const HttpCall& call) {
  auto signed_in = require_user(ctx, call);
  if (auto* failure = std::get_if<HttpReply>(&signed_in)) return *failure;
  return auth_json(200, user_json(std::get<SignedIn>(signed_in).user));
}

HttpReply update_user(const AccountContext& ctx, const HttpCall& call, const json& body) {
  auto signed_in = require_user(ctx, call);
  if (auto* failure = std::get_if<HttpReply>(&signed_in)) return *failure;
  // A copy that is changed and saved only after every check passes.
  UserRecord user = std::get<SignedIn>(signed_in).user;
  const std::string email = ascii_lower(trim(text_member(body, "email")));
  if (!email.empty() && email != user.email)
    return auth_error(call, 422, "validation_failed",
                      "Changing the email address is not supported");
  if (body.contains("password")) {
    const std::string password = text_member(body, "password");
    if (password.size() < ctx.options.minimum_password_length)
      return weak_password(call, ctx.options);
    // A new password equal to the current one is refused, tested by verifying it against the
    // stored hash.
    if (verify_password(user.password_hash, password))
      return auth_error(call, 422, "same_password",
                        "New password should be different from the old password.");
    user.password_hash = hash_password(password, ctx.options.fast_password_hashing);
  }
  if (body.contains("data") && body["data"].is_object()) user.user_metadata.update(body["data"]);
  user.updated_at = iso8601_utc(ctx.now());
  ctx.users.update_user(user);
  return auth_json(200, user_json(user));
}

HttpReply logout(const AccountContext& ctx, const HttpCall& call) {
  auto signed_in = require_user(ctx, call);
  if (auto* failure = std::get_if<HttpReply>(&signed_in)) return *failure;
  const auto& who = std::get<SignedIn>(signed_in);
  std::string scope = query_value(call, "scope");
  // A missing scope means global: every session of the user ends, the caller's included; "others"
  // keeps only the caller's session.
  if (scope.empty() || scope == "global") {
    ctx.users.delete_user_sessions(who.user.id);
  } else if (scope == "local") {
    ctx.users.delete_session(who.session_id);
  } else if (scope == "others") {
    ctx.users.delete_user_sessions(who.user.id, who.session_id);
  } else {
    return auth_error(call, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
  }
  return empty_reply(204);
}

HttpReply recover(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string email = ascii_lower(trim(text_member(body, "email")));
  if (email.empty())
    return auth_error(call, 422, "validation_failed", "Password recovery requires an email");
  if (!plausible_email(email))
    return auth_error(call, 400, "validation_failed",
                      "Unable to validate email address: invalid format");
  auto challenge = read_challenge(call, body);
  if (auto* failure = std::get_if<HttpReply>(&challenge)) return *failure;
  // Unlike sign-up, recovery is rate limited whatever auto_confirm says.
  if (ctx.options.email_rate_limited) return rate_limited(call);
  if (auto user = ctx.users.user_by_email(email)) {
    const std::string now = iso8601_utc(ctx.now());
    // A new request replaces any earlier recovery token; the password itself is not changed here.
    user->recovery_token = random_hex(28);
    user->recovery_sent_at = now;
    user->recovery_redirect = redirect_target(ctx, query_value(call, "redirect_to"));
    user->updated_at = now;
    ctx.users.update_user(*user);
    // A flow is stored only for a known address, but the reply is the same either way.
    if (const auto& pkce = std::get<std::optional<Challenge>>(challenge))
      start_flow(ctx, user->id, "recovery", *pkce);
  }
  // Unknown addresses answer the same, so the call reveals nobody.
  return auth_json(200, json::object());
}

// Confirms the token of a verification type; the user on success.
std::optional<UserRecord> consume_token(const AccountContext& ctx, const std::string& type,
                                        const std::string& token, const std::string& email) {
  if (token.empty()) return std::nullopt;
  const bool recovery = type == "recovery";
  // The type picks the token searched: "recovery" uses the recovery token, every other type the
  // confirmation token.
  auto user = recovery ? ctx.users.user_by_recovery_token(token)
                       : ctx.users.user_by_confirmation_token(token);
  // The e-mail is optional; when given it must equal the user's address after trimming and
  // lower-casing.
  if (!user || (!email.empty() && ascii_lower(trim(email)) != user->email)) return std::nullopt;
  const std::string now = iso8601_utc(ctx.now());
  if (recovery) {
    user->recovery_token.reset();
  } else {
    user->confirmation_token.reset();
  }
  // Consuming either kind of token also confirms an unconfirmed address; an earlier confirmation
  // time is kept.
  if (!user->email_confirmed_at) user->email_confirmed_at = now;
  user->updated_at = now;
  ctx.users.update_user(*user);
  return user;
}

bool known_verify_type(const std::string& type) {
  return type == "signup" || type == "email" || type == "recovery" || type == "invite" ||
         type == "magiclink";
}

HttpReply verify_post(const AccountContext& ctx, const HttpCall& call, const json& body) {
  const std::string type = text_member(body, "type");
  if (!known_verify_type(type))
    return auth_error(call, 400, "validation_failed", "Verify requires a verification type");
  std::string token = text_member(body, "token_hash");
  // token_hash is preferred; the plain token is the fallback.
  if (token.empty()) token = text_member(body, "token");
  auto user = consume_token(ctx, type, token, text_member(body, "email"));
  // An unknown or used token and a mismatched e-mail all give the same 403.
  if (!user) return auth_error(call, 403, "otp_expired", kInvalidOtp);
  return auth_json(200, open_session(ctx, *user, "otp"));
}

// The link in a confirmation or recovery e-mail: the browser lands on the redirect address with
// the session in the fragment, or with a code when the flow was started with PKCE.
HttpReply verify_get(const AccountContext& ctx, const HttpCall& call) {
  const std::string type = query_value(call, "type");
  const std::string asked = query_value(call, "redirect_to");
  std::optional<UserRecord> user;
  // An unknown type skips the lookup and leads to the error redirect, like a bad token.
  if (known_verify_type(type)) user = consume_token(ctx, type, query_value(call, "token"), "");
  // Failures still redirect with 303, carrying the error in the fragment; no stored address is
  // known here, so the target is the asked one or site_url.
  if (!user)
    return redirect_reply(
        303, with_fragment(redirect_target(ctx, asked),
                           {{"error", "access_denied"},
                            {"error_code", "otp_expired"},
                            {"error_description", "Email link is invalid or has expired"}}));
  const bool recovery = type == "recovery";
  // The address stored with this token type is the fallback when the link's redirect_to is missing
  // or not an absolute http or https address.
  const std::string target =
      redirect_target(ctx, asked, recovery ? user->recovery_redirect : user->confirmation_redirect);
  // A code-less PKCE flow of the matching type means the app started with a challenge: it gets a
  // code in the query string to exchange with its verifier at the token endpoint, instead of
  // tokens in the fragment.
  if (auto flow = ctx.users.open_flow(user->id, recovery ? "recovery" : "signup")) {
    std::string code = new_uuid();
    ctx.users.set_flow_code(flow->id, code);
    return redirect_reply(303, with_query(target, {{"code", code}}));
  }
  json session = open_session(ctx, *user, "otp");
  return redirect_reply(303, with_fragment(target, session_fragment(session, type)));
}

// Outside sign-in: the configured test provider approves at once, so the browser goes straight
// back to the redirect address as if the provider's consent page had been passed.
HttpReply authorize(const AccountContext& ctx, const HttpCall& call) {
  const std::string provider = query_value(call, "provider");
  // Only the one configured provider is served, and an empty provider is refused even if the
  // option is empty too.
  if (provider.empty() || provider != ctx.options.oauth_provider)
    return auth_error(call, 400, "validation_failed",
                      "Unsupported provider: Provider " + provider + " could not be found");
  // The challenge can only come from the query, as this GET has no body to read.
  auto challenge = read_challenge(call, json::object());
  if (auto* failure = std::get_if<HttpReply>(&challenge)) return *failure;
  // Every sign-in through the provider maps to the one configured oauth_email.
  const std::string email = ascii_lower(trim(ctx.options.oauth_email));
  auto user = ctx.users.user_by_email(email);
  if (!user) {
    UserRecord created;
    created.id = new_uuid();
    created.email = email;
    created.provider = provider;
    created.created_at = created.updated_at = iso8601_utc(ctx.now());
    created.email_confirmed_at = created.created_at;
    // The insert's result is ignored and the user is read back, so a user stored by a concurrent
    // call is picked up as well; only a failed read gives 500.
    ctx.users.insert_user(created);
    user = ctx.users.user_by_email(email);
    if (!user) return auth_error(call, 500, "unexpected_failure", "Could not create the user");
  }
  const std::string target = redirect_target(ctx, query_value(call, "redirect_to"));
  if (const auto& pkce = std::get<std::optional<Challenge>>(challenge)) {
    std::string code = new_uuid();
    // The flow is stored with its code already set, so open_flow, which looks for flows without a
    // code, never picks it; pkce_grant finds it by code and signs in as "oauth".
    start_flow(ctx, user->id, "oauth", *pkce, code);
    return redirect_reply(302, with_query(target, {{"code", code}}));
  }
  json session = open_session(ctx, *user, "oauth");
  auto fragment = session_fragment(session, "signup");
  // session_fragment puts "type" last, so pop_back removes exactly that pair.
  fragment.pop_back();  // an outside sign-in carries no flow type
  fragment.emplace_back("provider_token", "localcloud-provider-token");
  return redirect_reply(302, with_fragment(target, fragment));
}

}  // namespace

HttpReply handle_auth(const AccountContext& ctx, const HttpCall& call, const std::string& path) {
  const std::string& method = call.method;
  // The GET routes and POST /logout are matched before the body is parsed, so they work with an
  // empty or non-JSON body.
  if (method == "GET" && path == "/verify") return verify_get(ctx, call);
  if (method == "GET" && path == "/authorize") return authorize(ctx, call);
  if (method == "GET" && path == "/health")
    return auth_json(200,
                     {{"name", "GoTrue"},
                      {"version", "localcloud"},
                      {"description", "GoTrue is a user registration and authentication API"}});
  if (method == "GET" && path == "/settings")
    return auth_json(200, {{"external", {{"email", true}, {ctx.options.oauth_provider, true}}},
                           {"disable_signup", false},
                           {"mailer_autoconfirm", ctx.options.auto_confirm}});
  if (method == "GET" && path == "/user") return get_user(ctx, call);
  if (method == "POST" && path == "/logout") return logout(ctx, call);
  // substr(6) keeps the slash, so "/admin/users" becomes "/users"; the admin handler does its own
  // role check and body parsing, for any method.
  if (path.rfind("/admin/", 0) == 0) return handle_auth_admin(ctx, call, path.substr(6));

  auto body = parse_json_body(call.body);
  const bool wants_body = method == "POST" || method == "PUT";
  // Only POST and PUT need a JSON object, and every route below is POST or PUT, so *body is
  // dereferenced only after this check.
  if (wants_body && (!body || !body->is_object()))
    return auth_error(call, 400, "bad_json", "Could not parse request body as JSON");
  if (method == "POST" && path == "/signup") return signup(ctx, call, *body);
  if (method == "POST" && path == "/token") return token_grant(ctx, call, *body);
  if (method == "PUT" && path == "/user") return update_user(ctx, call, *body);
  if (method == "POST" && path == "/recover") return recover(ctx, call, *body);
  if (method == "POST" && path == "/verify") return verify_post(ctx, call, *body);
  // Any other method and path, such as GET /token, gets 404.
  return auth_error(call, 404, "not_found", "Not Found");
}

}  // namespace talvane::localcloud
