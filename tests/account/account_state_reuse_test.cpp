// The signed-in user's account-state record is reused across requests for a few seconds, and
// every change the service itself makes to the user, the voice or the session reads it anew: the
// real talvane-api against the local cloud, counting the account service's record reads.

#include <functional>

#include "tests/account/api_cloud_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;

class AccountStateReuseTest : public ApiCloudTest {
 protected:
  void SetUp() override {
    token_ = signed_in_user("ana@example.com", "correct horse").session.access_token;
    start();
  }
  // The interface's poll.
  void poll() {
    auto [status, state] = get("/api/app-state?fresh=0", token_);
    EXPECT_EQ(status, 200) << state.dump();
  }
  size_t record_reads() const {
    return request_count("/supabase/rest/v1/rpc/account_state_for_user");
  }

  std::string token_;
};

TEST_F(AccountStateReuseTest, PollsReuseTheRecordUntilTheServiceChangesSomething) {
  struct Case {
    const char* change;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a fresh app state", [&] { get("/api/app-state?fresh=1", token_); }},
      {"a fresh user status", [&] { get("/api/user/status?fresh=1", token_); }},
      {"voice upload",
       [&] {
         auto sent = client_->Post("/api/custom-voice", auth(token_),
                                   {{"audio", "RIFF-not-really-a-wav", "me.wav", "audio/wav"}});
         ASSERT_TRUE(sent && sent->status == 200);
       }},
      {"voice switched off",
       [&] {
         post("/api/custom-voice/enable", token_, {{"enabled", false}});
       }},
      {"session start", [&] { post("/api/session/test/start", token_); }},
      {"session stop", [&] { post("/api/session/stop", token_); }},
      {"sign-out", [&] { get("/api/app-state?fresh=0", ""); }},
      {"sign-in anew",
       [&] {
         token_ = client(anon_key_)
                      .sign_in_with_password("ana@example.com", "correct horse")
                      ->session.access_token;
       }},
      {"password change",
       [&] {
         auto [status, body] =
             post("/api/account/change-password", token_,
                  {{"currentPassword", "correct horse"}, {"newPassword", "correct horse"}});
         EXPECT_EQ(status, 200) << body.dump();
       }},
      {"voice delete", [&] { post("/api/custom-voice/delete", token_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    poll();
    const size_t kept = record_reads();
    poll();
    poll();
    EXPECT_EQ(record_reads(), kept) << "polls within a few seconds reuse the record";
    c.make();
    poll();
    EXPECT_GT(record_reads(), kept) << "read anew after the change";
  }
}

}  // namespace
}  // namespace talvane::testing
