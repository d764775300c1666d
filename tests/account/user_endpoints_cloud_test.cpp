// The user status and the account endpoints of the real talvane-api against the local cloud's
// account service.

#include "tests/account/api_cloud_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;

// The user is signed in before the API starts. user_ is kept so that ids can be compared with what
// the endpoints return.
class UserEndpointsTest : public ApiCloudTest {
 protected:
  void SetUp() override {
    user_ = signed_in_user("ana@example.com", "correct horse");
    token_ = user_.session.access_token;
    start();
  }
  // Lists the account service's users through the local cloud's control interface and matches them
  // by email.
  bool user_exists(const std::string& email) const {
    for (const auto& user : cloud_.control("GET", "/accounts/users")) {
      if (user.value("email", "") == email) return true;
    }
    return false;
  }
  outside::SignedIn user_;
  std::string token_;
};

TEST_F(UserEndpointsTest, UserStatusForms) {
  // Signed out, the status holds only isLoggedIn and a null email.
  auto [status, signed_out] = get("/api/user/status", "");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(signed_out, (json{{"isLoggedIn", false}, {"email", nullptr}}));

  auto read = get("/api/user/status", token_).second;
  EXPECT_EQ(read["isLoggedIn"], true);
  EXPECT_EQ(read["email"], "ana@example.com");
  EXPECT_EQ(read["status_verified"], true);
  // "status_source" and "raw" show that the status was read from the account_state_for_user
  // function.
  EXPECT_EQ(read["status_source"], "account_state_for_user");
  EXPECT_EQ(read["custom_voice"]["status"], "none");
  EXPECT_EQ(read["raw"]["status_source"], "account_state_for_user");
  EXPECT_EQ(read["raw"]["user_id"], user_.user.id);

  // The account-state function cannot be reached: signed in, but nothing verified.
  cloud_.add_fault({{"prefix", "/supabase/rest/v1/rpc/account_state_for_user"},
                    {"status", 503},
                    {"times", 100}});
  // With the account-state call failing, status_verified is false, the source is marked
  // unavailable and raw is empty, yet the user still counts as signed in.
  auto unread = get("/api/user/status?fresh=1", token_).second;
  EXPECT_EQ(unread, (json{{"isLoggedIn", true},
                          {"email", "ana@example.com"},
                          {"status_verified", false},
                          {"status_source", "account_state_for_user_unavailable"},
                          {"raw", json::object()}}));
  // The custom-voice status still answers "none" while the account-state function fails.
  EXPECT_EQ(get("/api/custom-voice/status", token_).second["uiState"], "none");
}

TEST_F(UserEndpointsTest, ChangePasswordChecksInOrder) {
  struct Case {
    const char* what;
    bool with_token;
    json body;
    int status;
    json answer;
  };
  // The cases run the checks in this order: token, current password, new password, length, then
  // the account service. Snake-case and camel-case keys are both accepted. "ñññññññ" is 7
  // characters but 14 UTF-8 bytes, so only a character count refuses it.
  const Case cases[] = {
      {"token first",
       false,
       {{"newPassword", "short"}},
       401,
       {{"ok", false}, {"error", "Authentication token is required"}}},
      {"current password",
       true,
       {{"newPassword", "short"}},
       400,
       {{"ok", false}, {"error", "Current password is required"}}},
      {"new password",
       true,
       {{"current_password", "correct horse"}, {"newPassword", ""}},
       400,
       {{"ok", false}, {"error", "New password is required"}}},
      {"length in characters",
       true,
       {{"currentPassword", "x"}, {"password", "ñññññññ"}},
       400,
       {{"ok", false}, {"error", "Password must be at least 8 characters"}}},
      {"wrong current password",
       true,
       {{"currentPassword", "wrong horse"}, {"newPassword", "battery staple"}},
       500,
       {{"ok", false}, {"error", "Current password is incorrect"}}},
      {"\"password\" stands in for the new one",
       true,
       {{"current_password", "correct horse"}, {"password", "battery staple"}},
       200,
       {{"ok", true}, {"result", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [status, answer] =
        post("/api/account/change-password", c.with_token ? token_ : "", c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(answer, c.answer);
  }
  // Signing in with the new password proves the final case really changed it.
  EXPECT_TRUE(client(anon_key_).sign_in_with_password("ana@example.com", "battery staple"));
}

TEST_F(UserEndpointsTest, DeleteAccountChecksThenDeletes) {
  auto [anonymous_status, anonymous] = post("/api/account/delete", "");
  EXPECT_EQ(anonymous_status, 401);
  EXPECT_EQ(anonymous, (json{{"ok", false}, {"error", "Authentication token is required"}}));
  // A token the account service rejects leaves no current user.
  auto [rejected_status, rejected] = post("/api/account/delete", "not-a-token");
  EXPECT_EQ(rejected_status, 401);
  EXPECT_EQ(rejected, (json{{"ok", false}, {"error", "User is not authenticated"}}));
  // Neither refusal touched the account.
  EXPECT_TRUE(user_exists("ana@example.com"));

  auto [status, deleted] = post("/api/account/delete", token_);
  ASSERT_EQ(status, 200) << deleted.dump();
  EXPECT_EQ(deleted["ok"], true);
  EXPECT_EQ(deleted["accountDeleted"], true);
  EXPECT_EQ(deleted["message"], "Your account was deleted.");
  EXPECT_EQ(deleted["result"]["user_id"], user_.user.id);
  EXPECT_EQ(deleted["result"]["email"], "ana@example.com");
  // No confirmation is sent, and the delete result from the account service is passed back as an
  // object.
  EXPECT_EQ(deleted["result"]["confirmation_sent"], false);
  EXPECT_TRUE(deleted["result"]["delete_result"].is_object());
  // The account service no longer lists the user.
  EXPECT_FALSE(user_exists("ana@example.com"));
}

}  // namespace
}  // namespace talvane::testing
