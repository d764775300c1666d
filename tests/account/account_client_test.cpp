// The account-service client against the local stand-in of the account service.

#include "tests/account/account_cloud_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;

// Two sign-ins give the same user two sessions. Signing the first out must make check_token refuse
// that token without marking the service unavailable, while the second session's token still
// resolves to the user.
TEST_F(AccountCloudTest, SignInGetUserAndSignOutOneSession) {
  auto first = signed_in_user("ana@example.com", "correct horse");
  auto second = client(anon_key_).sign_in_with_password("ana@example.com", "correct horse");
  ASSERT_TRUE(second);
  EXPECT_EQ(first.user.email, "ana@example.com");
  EXPECT_FALSE(first.user.id.empty());

  auto user = client(anon_key_).get_user(first.session.access_token);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->id, first.user.id);

  ASSERT_TRUE(client(anon_key_).sign_out(first.session.access_token));
  auto signed_out = client(anon_key_).check_token(first.session.access_token);
  EXPECT_FALSE(signed_out.user);
  EXPECT_FALSE(signed_out.unavailable) << "a signed-out token is refused, not unchecked";
  EXPECT_TRUE(client(anon_key_).get_user(second->session.access_token))
      << "signing one session out leaves the others signed in";

  // A wrong password gives an error value instead of a session, and the test fixes the exact
  // wording of that error.
  auto wrong = client(anon_key_).sign_in_with_password("ana@example.com", "wrong horse");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Invalid login credentials");
}

// With a still-valid access token, set_session returns the same token pair unchanged. With the
// clock moved ahead, it must use the refresh token and come back with a new refresh token for the
// same user id.
TEST_F(AccountCloudTest, SetSessionKeepsLiveTokensAndRefreshesExpiredOnes) {
  auto signed_in = signed_in_user("ben@example.com", "correct horse");
  auto kept = client(anon_key_).set_session(signed_in.session.access_token,
                                            signed_in.session.refresh_token);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->session.access_token, signed_in.session.access_token);
  EXPECT_EQ(kept->session.refresh_token, signed_in.session.refresh_token);
  EXPECT_EQ(kept->user.email, "ben@example.com");

  // Hours later the access token has expired: the refresh token buys a new pair.
  FakeClock later;
  // 24 * 400 hours is 400 days after the fake clock's starting point.
  later.advance(std::chrono::hours(24 * 400));
  auto refreshed =
      client(anon_key_, later)
          .set_session(signed_in.session.access_token, signed_in.session.refresh_token);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_NE(refreshed->session.refresh_token, signed_in.session.refresh_token);
  EXPECT_EQ(refreshed->user.id, signed_in.user.id);

  // A malformed access token and an empty refresh token are each refused, so set_session needs
  // both halves of the pair.
  EXPECT_FALSE(client(anon_key_).set_session("not-a-jwt", signed_in.session.refresh_token));
  EXPECT_FALSE(client(anon_key_).set_session(signed_in.session.access_token, ""));
}

// The service-role client reads, merges and deletes profile rows and calls the account-state
// function. select_profile wraps an optional row, so a successful read that finds no row is not
// the same as a failed read.
TEST_F(AccountCloudTest, ProfilesAndTheAccountStateFunction) {
  auto user = signed_in_user("cy@example.com", "correct horse").user;
  auto admin = client(service_key_);
  auto none = admin.select_profile(user.id);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // The two upserts write different columns, and the second must leave the first one's values in
  // place.
  ASSERT_TRUE(admin.upsert_profile(
      {{"id", user.id}, {"elevenlabs_voice_id", "voice-1"}, {"custom_voice_status", "ready"}}));
  ASSERT_TRUE(admin.upsert_profile({{"id", user.id}, {"custom_voice_language", "Spanish"}}));
  auto row = admin.select_profile(user.id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)["elevenlabs_voice_id"], "voice-1") << "an upsert merges, it does not replace";
  EXPECT_EQ((**row)["custom_voice_language"], "Spanish");

  // The function takes its user id under the name p_user_id and answers with an array of rows. The
  // call below, which uses another argument name, must fail.
  auto state = admin.rpc("account_state_for_user", {{"p_user_id", user.id}});
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->is_array());
  EXPECT_EQ((*state)[0]["voice_id"], "voice-1");
  EXPECT_FALSE(admin.rpc("account_state_for_user", {{"uid", user.id}}));

  ASSERT_TRUE(admin.delete_profile(user.id));
  EXPECT_FALSE(*admin.select_profile(user.id));
  // A value is never read as part of the filter.
  auto odd = admin.select_profile(user.id + "&id=neq.x");
  EXPECT_FALSE(odd && *odd);
}

// Admin updates made with the anon key are refused. With the service-role key, the password change
// takes effect, sign-in with the new password works, and deletion leaves the local cloud's user
// list empty.
TEST_F(AccountCloudTest, AdministrationNeedsTheServiceRoleKey) {
  auto user = signed_in_user("dee@example.com", "correct horse").user;
  auto refused = client(anon_key_).admin_update_user(user.id, {{"password", "new password"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "User not allowed");

  ASSERT_TRUE(client(service_key_).admin_update_user(user.id, {{"password", "new password"}}));
  EXPECT_TRUE(client(anon_key_).sign_in_with_password("dee@example.com", "new password"));
  ASSERT_TRUE(client(service_key_).admin_delete_user(user.id));
  EXPECT_TRUE(cloud_.control("GET", "/accounts/users").empty());
}

// Each case breaks the user-lookup call in one way: either a closed port, or a fault on the user
// endpoint. check_token must then return an error that starts with the case's prefix and never
// contains the access token. It marks unavailable for every case except the 401 refusal.
TEST_F(AccountCloudTest, EveryKindOfBrokenAnswerIsAnErrorValue) {
  auto signed_in = signed_in_user("eve@example.com", "correct horse");
  struct Case {
    const char* name;
    json fault;  // null: the service is not there at all
    std::string error_start;
    bool unavailable = true;  // no verdict on the token, rather than a refusal
  };
  const Case cases[] = {
      {"unreachable", nullptr, "Account service is unreachable"},
      {"token refused",
       {{"status", 401}, {"body", {{"msg", "invalid JWT: token is expired"}}}},
       "invalid JWT: token is expired",
       false},
      {"server error with a message",
       {{"status", 503}, {"body", {{"message", "Service is down for maintenance"}}}},
       "Service is down for maintenance"},
      {"HTML error page",
       {{"status", 502},
        {"body", "<html><body>Bad gateway</body></html>"},
        {"content_type", "text/html"}},
       "Account service answered with HTTP 502"},
      {"HTML with success status",
       {{"status", 200}, {"body", "<html>hello</html>"}, {"content_type", "text/html"}},
       "Account service returned an unexpected response (HTTP 200)"},
      {"JSON that is no user",
       {{"status", 200}, {"body", json::array({1, 2})}},
       "Account service returned no user"},
      {"connection dropped", {{"kind", "stall"}, {"ms", 50}}, "Account service is unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = cloud_.url("supabase");
    if (c.fault.is_null()) {
      // closed_port binds and closes a loopback socket, so nothing listens on that port and the
      // connection is refused.
      url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/supabase";
    } else {
      json fault = c.fault;
      // Limiting the fault to the user endpoint leaves sign-in and the other paths answering
      // normally.
      fault["prefix"] = "/supabase/auth/v1/user";
      cloud_.add_fault(fault);
    }
    outside::AccountServiceClient broken(url, anon_key_, http_);
    auto check = broken.check_token(signed_in.session.access_token);
    EXPECT_EQ(check.unavailable, c.unavailable);
    const auto& user = check.user;
    ASSERT_FALSE(user);
    // rfind from position 0 can only match at the start. So this checks that the error begins with
    // error_start, while allowing more detail after it.
    EXPECT_EQ(user.error().rfind(c.error_start, 0), 0u) << user.error();
    EXPECT_EQ(user.error().find(signed_in.session.access_token), std::string::npos);
  }
}

}  // namespace
}  // namespace talvane::testing
