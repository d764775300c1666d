// Request sign-in: bearer tokens become the account backend's current user, checked with the
// account service at most once per token and cache period.

#include <fstream>

#include "backend/account/account_module.h"
#include "backend/api_server/account/user_sync.h"
#include "tests/account/account_cloud_fixture.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;

class UserSyncTest : public AccountCloudTest {
 protected:
  // Builds an account module from the test's settings. Its session file lives in the temporary
  // home, and it uses the fixture's HTTP client.
  std::unique_ptr<account::AccountModule> make_module() {
    account::AccountModuleOptions options;
    options.service = settings();
    options.session_file_path = home_.path() / ".talvane_session.json";
    options.http = http_;
    return std::make_unique<account::AccountModule>(std::move(options));
  }

  // Runs the hook for a request with this Authorization header; the request's context.
  api::RequestContext request(const std::string& authorization) {
    api::RequestContext context;
    sync_.sync_backend_user(context, authorization);
    return context;
  }
  // Counts requests to the account service's user endpoint, one per token verification.
  size_t verifications() const { return request_count("/supabase/auth/v1/user"); }

  // clock_ and account_ are declared before sync_, so both exist when it is built with them and a
  // 45 s cache period.
  FakeClock clock_;
  std::unique_ptr<account::AccountModule> account_ = make_module();
  api::BackendUserSync sync_{account_.get(), 45s, clock_};
};

TEST_F(UserSyncTest, OneVerificationPerTokenPerCachePeriod) {
  auto ana = signed_in_user("ana@example.com", "correct horse");
  auto context = request("Bearer " + ana.session.access_token);
  EXPECT_TRUE(context.had_token);
  EXPECT_EQ(context.token, ana.session.access_token);
  EXPECT_EQ(account_->current_user_id(), ana.user.id);

  // At 44 s the cached user is still valid, and the lower-case "bearer" scheme is accepted as the
  // same token.
  clock_.advance(44s);
  request("bearer " + ana.session.access_token);
  EXPECT_EQ(verifications(), 1u);
  EXPECT_EQ(account_->current_user_id(), ana.user.id);

  // At 46 s the 45 s period has passed, so the same token is verified again.
  clock_.advance(2s);
  request("Bearer " + ana.session.access_token);
  EXPECT_EQ(verifications(), 2u) << "the cached user expires after 45 s";
}

TEST_F(UserSyncTest, ARejectedTokenLeavesNoUserEvenAfterAnotherWasVerified) {
  auto ana = signed_in_user("ana@example.com", "correct horse");
  auto ben = signed_in_user("ben@example.com", "correct horse");
  request("Bearer " + ana.session.access_token);
  ASSERT_EQ(account_->current_user_id(), ana.user.id);

  ::testing::internal::CaptureStdout();
  // A token the account service rejects signs the module out, even though a verified user was
  // current.
  request("Bearer not-a-real-token");
  auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(account_->is_logged_in());
  EXPECT_NE(printed.find("AUTH JWT ERROR: "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("not-a-real-token"), std::string::npos) << "tokens are never printed";

  // Another verified token replaces the cached one; the first is checked again.
  request("Bearer " + ben.session.access_token);
  EXPECT_EQ(account_->current_user_id(), ben.user.id);
  request("Bearer " + ana.session.access_token);
  EXPECT_EQ(account_->current_user_id(), ana.user.id);
  // Four verifications: Ana, the rejected token, Ben, and Ana again after Ben replaced her in the
  // cache.
  EXPECT_EQ(verifications(), 4u);

  // The database part of the user client now speaks for the request's user.
  auto row = account_->user_client().rpc("account_state_for_user", {{"p_user_id", ana.user.id}});
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ((*row)[0]["email"], "ana@example.com");
  auto others = account_->user_client().rpc("account_state_for_user", {{"p_user_id", ben.user.id}});
  ASSERT_TRUE(others);
  // The RPC returns an empty list instead of an error for another user's id.
  EXPECT_TRUE(others->empty()) << "another user's record is not readable with this token";
}

TEST_F(UserSyncTest, WithoutATokenTheSavedSessionDecides) {
  auto ana = signed_in_user("ana@example.com", "correct horse");
  request("Bearer " + ana.session.access_token);

  // A Basic header carries no bearer token, so had_token is false and token is empty.
  auto context = request("Basic dXNlcjpwYXNz");
  EXPECT_FALSE(context.had_token);
  EXPECT_FALSE(context.token);
  EXPECT_FALSE(account_->is_logged_in()) << "no saved session: signed out";

  // Once a saved session exists, even an empty header signs its user in.
  std::ofstream(home_.path() / ".talvane_session.json") << nlohmann::json{
      {"access_token", ana.session.access_token},
      {"refresh_token", ana.session.refresh_token}}.dump();
  request("");
  EXPECT_EQ(account_->current_user_id(), ana.user.id);
}

}  // namespace
}  // namespace talvane::testing
