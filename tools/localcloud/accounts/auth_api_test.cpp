/*
 * Drives the emulated /auth/v1 endpoints through AccountService::handle and checks statuses, error
 * bodies, redirects and tokens. AuthApiTest uses the shared AccountTest fixture, which provides
 * service_, a settable clock_ and helpers that build calls, sign in and parse replies. Requests
 * sent through call get past the project-key check, while a bare make_call without an apikey gets
 * 401, so call must carry the key. Tests in one body share the service state, so later steps rely
 * on earlier ones, such as confirming before signing in or refreshing before reusing.
 * PersistentAuthTest builds its own services over a temporary directory to check what survives a
 * restart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tools/localcloud/accounts/account_test_support.h"
#include "tools/localcloud/crypto/encoding.h"

namespace talvane::localcloud::testing {
namespace {

using nlohmann::json;

// Adds nothing to AccountTest; it only gives these tests their own suite name.
class AuthApiTest : public AccountTest {};

TEST_F(AuthApiTest, SignUpConfirmSignInRefreshAndGlobalSignOut) {
  auto signup = call("POST", "/auth/v1/signup",
                     {{"email", " Ana@Example.com "}, {"password", "first-pass-1"}}, {},
                     {{"redirect_to", "http://app.test/auth/confirmed/"}});
  ASSERT_EQ(signup.status, 200) << signup.body;
  auto user = body_of(signup);
  EXPECT_EQ(user["email"], "ana@example.com");
  // No session comes back because the fixture's service is not in auto_confirm mode.
  // SignUpOfATakenAddressDependsOnConfirmationMode has to turn that mode on.
  EXPECT_FALSE(user.contains("access_token"));
  EXPECT_TRUE(user.contains("confirmation_sent_at"));
  EXPECT_FALSE(user.contains("email_confirmed_at"));

  // Signing in before confirmation is refused with 400 email_not_confirmed, not with
  // invalid_credentials.
  auto early =
      call("POST", "/auth/v1/token", {{"email", "ana@example.com"}, {"password", "first-pass-1"}},
           {}, {{"grant_type", "password"}});
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(body_of(early)["error_code"], "email_not_confirmed");

  auto token = service_->confirmation_token("ana@example.com");
  ASSERT_TRUE(token.has_value());
  // The verify link is opened like a browser, with no apikey header. It answers 303 to the
  // signup's redirect_to, with the session carried in the URL fragment.
  auto link = service_->handle(
      make_call("GET", "/auth/v1/verify", "", {}, {{"token", *token}, {"type", "signup"}}));
  ASSERT_EQ(link.status, 303);
  const std::string location = header_of(link, "Location");
  EXPECT_EQ(location.rfind("http://app.test/auth/confirmed/#access_token=", 0), 0u) << location;
  EXPECT_NE(location.find("&type=signup"), std::string::npos);
  // The confirmation token is removed once used, so the link works only once.
  EXPECT_FALSE(service_->confirmation_token("ana@example.com").has_value());

  auto first = sign_in("ana@example.com", "first-pass-1");
  EXPECT_EQ(first["token_type"], "bearer");
  // This 3600-second lifetime is why LocalSignOutEndsOnlyThatSessionAndTokensExpire advances the
  // clock by 3601 seconds to expire a token.
  EXPECT_EQ(first["expires_in"], 3600);
  EXPECT_EQ(first["user"]["app_metadata"]["provider"], "email");

  auto refreshed = call("POST", "/auth/v1/token", {{"refresh_token", first["refresh_token"]}}, {},
                        {{"grant_type", "refresh_token"}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  auto second = body_of(refreshed);
  // Refreshing rotates the token: the child refresh token differs from its parent.
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);

  // A concurrent refresh with the spent token, inside the reuse interval, gets the same child.
  auto again = call("POST", "/auth/v1/token", {{"refresh_token", first["refresh_token"]}}, {},
                    {{"grant_type", "refresh_token"}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(body_of(again)["refresh_token"], second["refresh_token"]);

  auto me = with_token("GET", "/auth/v1/user", second["access_token"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(body_of(me)["id"], user["id"]);

  // A second session for the same user, used to show that a global sign-out also ends sessions
  // other than the caller's.
  auto other_device = sign_in("ana@example.com", "first-pass-1");
  auto out = with_token("POST", "/auth/v1/logout", second["access_token"], nullptr, {},
                        {{"scope", "global"}});
  EXPECT_EQ(out.status, 204);

  auto stale = call("POST", "/auth/v1/token", {{"refresh_token", other_device["refresh_token"]}},
                    {}, {{"grant_type", "refresh_token"}});
  // The other device's access token has not expired yet but still gets 403 session_not_found.
  // Access tokens are therefore checked against live sessions and not only for their own validity.
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(body_of(stale)["error_code"], "refresh_token_not_found");
  auto gone = with_token("GET", "/auth/v1/user", other_device["access_token"]);
  EXPECT_EQ(gone.status, 403);
  EXPECT_EQ(body_of(gone)["error_code"], "session_not_found");
}

// After 11 seconds the spent parent no longer returns its child as it did at zero elapsed time, so
// the reuse interval ends within those 11 seconds. Reuse after that point also makes the child
// fail, so the whole session ends.
TEST_F(AuthApiTest, SpentRefreshTokenAfterReuseIntervalEndsTheSession) {
  auto session = confirmed_session("bo@example.com");
  auto next = call("POST", "/auth/v1/token", {{"refresh_token", session["refresh_token"]}}, {},
                   {{"grant_type", "refresh_token"}});
  ASSERT_EQ(next.status, 200);
  clock_.advance(std::chrono::seconds(11));
  auto reused = call("POST", "/auth/v1/token", {{"refresh_token", session["refresh_token"]}}, {},
                     {{"grant_type", "refresh_token"}});
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(body_of(reused)["error_code"], "refresh_token_already_used");
  auto child = call("POST", "/auth/v1/token", {{"refresh_token", body_of(next)["refresh_token"]}},
                    {}, {{"grant_type", "refresh_token"}});
  EXPECT_EQ(child.status, 400);
}

// With scope local, only the laptop session ends and the phone's token keeps working. Expiry is
// then checked on the surviving token.
TEST_F(AuthApiTest, LocalSignOutEndsOnlyThatSessionAndTokensExpire) {
  auto laptop = confirmed_session("cy@example.com");
  auto phone = sign_in("cy@example.com", "correct horse");
  EXPECT_EQ(with_token("POST", "/auth/v1/logout", laptop["access_token"], nullptr, {},
                       {{"scope", "local"}})
                .status,
            204);
  EXPECT_EQ(with_token("GET", "/auth/v1/user", laptop["access_token"]).status, 403);
  EXPECT_EQ(with_token("GET", "/auth/v1/user", phone["access_token"]).status, 200);

  // At 3601 seconds the token is past its expires_in of 3600. The code bad_jwt, rather than
  // session_not_found, tells expiry apart from a revoked session.
  clock_.advance(std::chrono::seconds(3601));
  auto expired = with_token("GET", "/auth/v1/user", phone["access_token"]);
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(body_of(expired)["error_code"], "bad_jwt");
}

// One row of the error table. label names the failing row in messages, and a body of nullptr sends
// no body.
struct ErrorCase {
  const char* label;
  std::string method, path;
  json body;
  Query query;
  int status;
  const char* error_code;
};

// The wrong-password and unknown-user rows expect the same invalid_credentials, so the reply does
// not reveal whether an address is registered.
TEST_F(AuthApiTest, BadCallsAnswerInTheAuthErrorFormat) {
  ASSERT_TRUE(service_->create_user("dee@example.com", "correct horse", true).ok());
  const std::vector<ErrorCase> cases = {
      {"wrong password",
       "POST",
       "/auth/v1/token",
       {{"email", "dee@example.com"}, {"password", "nope-nope"}},
       {{"grant_type", "password"}},
       400,
       "invalid_credentials"},
      {"unknown user",
       "POST",
       "/auth/v1/token",
       {{"email", "nobody@example.com"}, {"password", "x"}},
       {{"grant_type", "password"}},
       400,
       "invalid_credentials"},
      {"unknown grant",
       "POST",
       "/auth/v1/token",
       json::object(),
       {{"grant_type", "magic"}},
       400,
       "validation_failed"},
      {"short password",
       "POST",
       "/auth/v1/signup",
       {{"email", "e@example.com"}, {"password", "abc"}},
       {},
       422,
       "weak_password"},
      {"bad email",
       "POST",
       "/auth/v1/signup",
       {{"email", "not-an-email"}, {"password", "abcdefgh"}},
       {},
       400,
       "validation_failed"},
      {"no bearer", "GET", "/auth/v1/user", nullptr, {}, 401, "no_authorization"},
      {"unknown refresh token",
       "POST",
       "/auth/v1/token",
       {{"refresh_token", "nope"}},
       {{"grant_type", "refresh_token"}},
       400,
       "refresh_token_not_found"},
      {"bad verify token",
       "POST",
       "/auth/v1/verify",
       {{"type", "signup"}, {"token_hash", "zz"}},
       {},
       403,
       "otp_expired"},
  };
  // Each error body must hold error_code, a numeric code equal to the HTTP status, and a string
  // msg.
  for (const auto& c : cases) {
    auto reply = call(c.method, c.path, c.body, {}, c.query);
    EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body;
    auto body = body_of(reply);
    EXPECT_EQ(body["error_code"], c.error_code) << c.label;
    EXPECT_EQ(body["code"], c.status) << c.label;
    EXPECT_TRUE(body["msg"].is_string()) << c.label;
  }

  auto wrong = call("POST", "/auth/v1/token", {{"email", "dee@example.com"}, {"password", "nope"}},
                    {}, {{"grant_type", "password"}});
  EXPECT_EQ(body_of(wrong)["msg"], "Invalid login credentials");
  // With the X-Supabase-Api-Version header set, the error body changes shape. code becomes the
  // string error code, message replaces msg, and nothing else is present.
  auto versioned =
      call("POST", "/auth/v1/token", {{"email", "dee@example.com"}, {"password", "nope"}},
           {{"X-Supabase-Api-Version", "2024-01-01"}}, {{"grant_type", "password"}});
  EXPECT_EQ(body_of(versioned),
            json({{"code", "invalid_credentials"}, {"message", "Invalid login credentials"}}));

  // make_call is used directly because a truncated JSON text cannot be expressed through call,
  // which takes a json value.
  auto malformed = service_->handle(make_call(
      "POST", "/auth/v1/signup", "{\"email\":", {{"apikey", service_->options().anon_key}}));
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(body_of(malformed)["error_code"], "bad_json");
}

// A missing key and a wrong key give different messages. A key given in the query string is
// accepted, and verify links work with no key at all.
TEST_F(AuthApiTest, ProjectKeyIsRequiredExceptOnBrowserLinks) {
  auto missing = service_->handle(make_call("POST", "/auth/v1/signup", "{}"));
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(body_of(missing)["message"], "No API key found in request");
  auto wrong = service_->handle(make_call("GET", "/auth/v1/user", "", {{"apikey", "guess"}}));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(body_of(wrong)["message"], "Invalid API key");
  auto in_query = service_->handle(
      make_call("GET", "/auth/v1/settings", "", {}, {{"apikey", service_->options().anon_key}}));
  EXPECT_EQ(in_query.status, 200);
  // Unlike the POST to verify in the error table, which answers 403 JSON, a browser GET with a bad
  // token is redirected with error_code=otp_expired in the Location.
  auto link = service_->handle(
      make_call("GET", "/auth/v1/verify", "", {}, {{"token", "bogus"}, {"type", "signup"}}));
  EXPECT_EQ(link.status, 303);
  EXPECT_NE(header_of(link, "Location").find("error_code=otp_expired"), std::string::npos);

  // Cross-origin answers are the server's, under one policy for every service (the program's
  // test checks a preflight to this service); the service adds none of its own.
  EXPECT_EQ(header_of(missing, "Access-Control-Allow-Origin"), "");
}

// Six threads each sign in and refresh their own user five times. Failures go into an atomic and
// are checked after every thread has joined. The email check on the refreshed user catches a
// refresh that returns another thread's session.
TEST_F(AuthApiTest, ConcurrentSignInsAndRefreshesStayConsistent) {
  constexpr int kThreads = 6;
  for (int i = 0; i < kThreads; ++i)
    ASSERT_TRUE(
        service_->create_user("user" + std::to_string(i) + "@example.com", "abcdefgh", true));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string email = "user" + std::to_string(i) + "@example.com";
      const std::string key = service_->options().anon_key;
      for (int round = 0; round < 5; ++round) {
        auto signed_in = service_->handle(make_call(
            "POST", "/auth/v1/token", json({{"email", email}, {"password", "abcdefgh"}}).dump(),
            {{"apikey", key}}, {{"grant_type", "password"}}));
        auto refreshed = service_->handle(
            make_call("POST", "/auth/v1/token",
                      json({{"refresh_token", body_of(signed_in)["refresh_token"]}}).dump(),
                      {{"apikey", key}}, {{"grant_type", "refresh_token"}}));
        if (signed_in.status != 200 || refreshed.status != 200 ||
            body_of(refreshed)["user"]["email"] != email)
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// No redirect_to is given, so the confirmation link points at the service's own verify URL with
// the token and type=signup. No recovery was requested, so there is no recovery link.
TEST_F(AuthApiTest, EmailLinksAndTheSendingLimit) {
  ASSERT_EQ(call("POST", "/auth/v1/signup", {{"email", "jo@example.com"}, {"password", "abcdefgh"}})
                .status,
            200);
  auto link = service_->confirmation_link("jo@example.com");
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "http://127.0.0.1/auth/v1/verify?token=" +
                       *service_->confirmation_token("jo@example.com") + "&type=signup");
  EXPECT_FALSE(service_->recovery_link("jo@example.com"));

  // Options are copied, changed and set back, since service_ only exposes them by value and
  // through set_options.
  auto options = service_->options();
  options.email_rate_limited = true;
  service_->set_options(options);
  // Both mail-sending endpoints refuse with 429 over_email_send_rate_limit once the limit is on,
  // even though jo's signup already exists.
  for (const char* path : {"/auth/v1/signup", "/auth/v1/recover"}) {
    auto limited = call("POST", path, {{"email", "jo@example.com"}, {"password", "abcdefgh"}});
    EXPECT_EQ(limited.status, 429) << path;
    EXPECT_EQ(body_of(limited)["error_code"], "over_email_send_rate_limit") << path;
  }
}

// A user's access token and the anon key as bearer both get 403, and no bearer at all gets 401.
// Only the service_role_key works as bearer for the admin routes.
TEST_F(AuthApiTest, AdminCallsNeedTheServiceRole) {
  auto session = confirmed_session("eve@example.com");
  const std::string id = session["user"]["id"];
  const std::string path = "/auth/v1/admin/users/" + id;
  auto as_user = with_token("DELETE", path, session["access_token"]);
  EXPECT_EQ(as_user.status, 403);
  EXPECT_EQ(body_of(as_user)["error_code"], "not_admin");
  EXPECT_EQ(with_token("DELETE", path, service_->options().anon_key).status, 403);
  EXPECT_EQ(call("DELETE", path).status, 401);

  const std::string admin = service_->options().service_role_key;
  auto listed = with_token("GET", "/auth/v1/admin/users", admin);
  ASSERT_EQ(listed.status, 200);
  // eve is the only user created in this test, so the listing holds exactly one.
  EXPECT_EQ(body_of(listed)["users"].size(), 1u);

  // An admin PUT sets a new password, and the following sign_in uses it.
  auto changed = with_token("PUT", path, admin, {{"password", "brand new pass"}});
  EXPECT_EQ(changed.status, 200) << changed.body;
  sign_in("eve@example.com", "brand new pass");

  auto deleted = with_token("DELETE", path, admin);
  EXPECT_EQ(deleted.status, 200);
  // A successful delete answers with an empty object. The deleted user's own token then gets 403,
  // and list_users is empty.
  EXPECT_EQ(body_of(deleted), json::object());
  EXPECT_EQ(with_token("GET", path, admin).status, 404);
  auto orphan = with_token("GET", "/auth/v1/user", session["access_token"]);
  EXPECT_EQ(orphan.status, 403);
  EXPECT_TRUE(service_->list_users().empty());
}

// In confirm mode, signing up a taken address still answers 200, but with empty identities and no
// change to the account. In auto_confirm mode a fresh signup returns a session at once, and a
// duplicate gets 422 user_already_exists.
TEST_F(AuthApiTest, SignUpOfATakenAddressDependsOnConfirmationMode) {
  confirmed_session("flo@example.com");
  auto hidden =
      call("POST", "/auth/v1/signup", {{"email", "flo@example.com"}, {"password", "whatever-1"}});
  ASSERT_EQ(hidden.status, 200);
  EXPECT_TRUE(body_of(hidden)["identities"].empty());
  sign_in("flo@example.com", "correct horse");  // the real password is untouched

  auto options = service_->options();
  options.auto_confirm = true;
  service_->set_options(options);
  auto fresh =
      call("POST", "/auth/v1/signup", {{"email", "gus@example.com"}, {"password", "abcdefgh"}});
  ASSERT_EQ(fresh.status, 200);
  EXPECT_TRUE(body_of(fresh)["access_token"].is_string());
  auto taken =
      call("POST", "/auth/v1/signup", {{"email", "gus@example.com"}, {"password", "abcdefgh"}});
  EXPECT_EQ(taken.status, 422);
  EXPECT_EQ(body_of(taken)["error_code"], "user_already_exists");
}

TEST_F(AuthApiTest, RecoveryLinkSignsInForAPasswordUpdate) {
  confirmed_session("hal@example.com", "old password");
  // Recovery for an unknown address also answers 200, so this endpoint does not reveal which
  // addresses exist.
  EXPECT_EQ(call("POST", "/auth/v1/recover", {{"email", "nobody@example.com"}}).status, 200);
  auto sent = call("POST", "/auth/v1/recover", {{"email", "hal@example.com"}}, {},
                   {{"redirect_to", "http://app.test/auth/reset/?flow=recovery"}});
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(body_of(sent), json::object());
  auto token = service_->recovery_token("hal@example.com");
  ASSERT_TRUE(token);

  auto link = service_->handle(
      make_call("GET", "/auth/v1/verify", "", {}, {{"token", *token}, {"type", "recovery"}}));
  ASSERT_EQ(link.status, 303);
  const std::string location = header_of(link, "Location");
  // The redirect_to already has a query, which is kept; the session is appended as a fragment
  // after it.
  EXPECT_EQ(location.rfind("http://app.test/auth/reset/?flow=recovery#access_token=", 0), 0u);
  // Cuts the access token out of the fragment, between "access_token=" and the next '&'.
  const std::string marker = "access_token=";
  const std::string access = location.substr(
      location.find(marker) + marker.size(),
      location.find('&', location.find(marker)) - location.find(marker) - marker.size());

  // The recovery session may change the password, but reusing the current one is refused with 422
  // same_password.
  auto same = with_token("PUT", "/auth/v1/user", access, {{"password", "old password"}});
  EXPECT_EQ(same.status, 422);
  EXPECT_EQ(body_of(same)["error_code"], "same_password");
  auto updated = with_token("PUT", "/auth/v1/user", access, {{"password", "new password"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  sign_in("hal@example.com", "new password");
}

// The challenge is base64url(sha256(verifier)), and the method is accepted in the lowercase
// "s256". github is refused with 400 while google redirects.
TEST_F(AuthApiTest, BrowserSignInWithPkceExchangesTheCode) {
  const std::string verifier = "a-verifier-that-is-long-enough-for-pkce-0123456789";
  const std::string challenge = base64url_encode(sha256(verifier));
  auto unknown =
      service_->handle(make_call("GET", "/auth/v1/authorize", "", {}, {{"provider", "github"}}));
  EXPECT_EQ(unknown.status, 400);

  auto redirect =
      service_->handle(make_call("GET", "/auth/v1/authorize", "", {},
                                 {{"provider", "google"},
                                  {"redirect_to", "http://app.test/auth/callback/?flow=google"},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "s256"}}));
  // The redirect_to already has "?flow=google", so the code is appended with '&' and is all that
  // follows the prefix.
  ASSERT_EQ(redirect.status, 302);
  const std::string location = header_of(redirect, "Location");
  const std::string prefix = "http://app.test/auth/callback/?flow=google&code=";
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  const std::string code = location.substr(prefix.size());

  auto wrong = call("POST", "/auth/v1/token", {{"auth_code", code}, {"code_verifier", "other"}}, {},
                    {{"grant_type", "pkce"}});
  // A wrong verifier is refused with 403 bad_code_verifier without using up the code, so the
  // exchange that follows still succeeds.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(body_of(wrong)["error_code"], "bad_code_verifier");
  auto session = call("POST", "/auth/v1/token", {{"auth_code", code}, {"code_verifier", verifier}},
                      {}, {{"grant_type", "pkce"}});
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(body_of(session)["user"]["email"], "google.user@example.com");
  EXPECT_EQ(body_of(session)["user"]["identities"][0]["provider"], "google");
  // Once exchanged, the code is gone and a second exchange answers 404.
  auto reused = call("POST", "/auth/v1/token", {{"auth_code", code}, {"code_verifier", verifier}},
                     {}, {{"grant_type", "pkce"}});
  EXPECT_EQ(reused.status, 404);
}

// Each test gets a fresh temporary directory with a random hex suffix, removed in TearDown. The
// tests here build their own AccountService objects rather than using AccountTest's.
class PersistentAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("accounts-" + random_hex(6));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// auto_confirm lets the signup return a refresh token directly. The first service lives in an
// inner scope so it is destroyed before the second opens the same directory. The user and the
// refresh token both working afterwards shows that users and sessions were stored there.
TEST_F(PersistentAuthTest, UsersAndSessionsSurviveARestart) {
  AccountOptions options;
  options.fast_password_hashing = true;
  options.auto_confirm = true;
  std::string refresh;
  {
    AccountService first(dir_.string(), options);
    auto reply = first.handle(
        make_call("POST", "/auth/v1/signup",
                  json({{"email", "ivy@example.com"}, {"password", "abcdefgh"}}).dump(),
                  {{"apikey", first.options().anon_key}}));
    ASSERT_EQ(reply.status, 200);
    refresh = body_of(reply)["refresh_token"];
  }
  AccountService second(dir_.string(), options);
  ASSERT_EQ(second.list_users().size(), 1u);
  auto reply = second.handle(
      make_call("POST", "/auth/v1/token", json({{"refresh_token", refresh}}).dump(),
                {{"apikey", second.options().anon_key}}, {{"grant_type", "refresh_token"}}));
  EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
}  // namespace talvane::localcloud::testing
