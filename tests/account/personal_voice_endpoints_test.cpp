// The personal-voice endpoints of the real talvane-api against the local cloud's hosted service:
// changes are relayed with the user's token and answered with the state read anew.

#include <gmock/gmock.h>

#include "tests/account/api_cloud_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The user is signed in at the cloud before start() launches talvane-api, so the token is ready
// for the first request.
class PersonalVoiceTest : public ApiCloudTest {
 protected:
  void SetUp() override {
    token_ = signed_in_user("ana@example.com", "correct horse").session.access_token;
    start();
  }
  // Posts the multipart items with the bearer header from auth(token). answer() splits the
  // response into its status and parsed JSON body.
  std::pair<int, json> upload(const std::string& token, httplib::MultipartFormDataItems items) {
    return answer(client_->Post("/api/custom-voice", auth(token), items));
  }
  std::string token_;
};

TEST_F(PersonalVoiceTest, CreateEnableAndDeleteAreRelayedAndShownInTheFreshState) {
  // A freshly created account shows no personal voice.
  auto [before_status, before] = get("/api/custom-voice", token_);
  EXPECT_EQ(before_status, 200);
  EXPECT_EQ(before["customVoice"]["uiState"], "none");

  // The recording under the part name "sample" travels on as "audio"; other fields go along.
  auto [status, created] = upload(
      token_,
      {{"sample", "RIFF-not-really-a-wav", "me.wav", "audio/wav"}, {"language", "es", "", ""}});
  // The API nests the hosted answer under "result", then adds the voice and the whole re-read
  // state, including the user status and the user's email.
  ASSERT_EQ(status, 200) << created.dump();
  EXPECT_EQ(created["ok"], true);
  EXPECT_EQ(created["result"]["ok"], true);
  const std::string voice_id = created["result"]["voiceId"];
  EXPECT_EQ(created["customVoice"]["uiState"], "ready");
  EXPECT_EQ(created["customVoice"]["voiceId"], voice_id);
  EXPECT_EQ(created["state"]["customVoice"]["uiState"], "ready");
  EXPECT_EQ(created["state"]["userStatus"]["custom_voice"]["voiceId"], voice_id);
  EXPECT_EQ(created["state"]["user"]["email"], "ana@example.com");

  // The prefix also covers enable and delete, neither of which has run yet, so one recorded call
  // means the upload was relayed exactly once.
  auto relayed = cloud_.requests("/hosted/api/custom-voice");
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0]["headers"]["authorization"], "Bearer " + token_);
  // This is the raw multipart body as the hosted service received it, so part names and headers
  // can be checked as text.
  const std::string body = relayed[0]["body"];
  EXPECT_THAT(body, HasSubstr("name=\"audio\"; filename=\"me.wav\""));
  EXPECT_THAT(body, HasSubstr("Content-Type: audio/wav"));
  EXPECT_THAT(body, HasSubstr("RIFF-not-really-a-wav"));
  EXPECT_THAT(body, HasSubstr("name=\"language\""));
  // The renamed part must not also travel under its original name.
  EXPECT_THAT(body, ::testing::Not(HasSubstr("name=\"sample\"")));

  // Posts a JSON body to the API. The hosted service must receive exactly {"enabled": false}.
  auto [enable_status, disabled] = post("/api/custom-voice/enable", token_, {{"enabled", false}});
  EXPECT_EQ(enable_status, 200) << disabled.dump();
  EXPECT_EQ(cloud_.requests("/hosted/api/custom-voice/enable").back()["json"],
            (json{{"enabled", false}}));
  EXPECT_EQ(disabled["result"], (json{{"enabled", false}, {"ok", true}}));

  auto [delete_status, deleted] = post("/api/custom-voice/delete", token_);
  EXPECT_EQ(delete_status, 200) << deleted.dump();
  EXPECT_EQ(deleted["result"], (json{{"deleted", true}, {"ok", true}}));
  EXPECT_EQ(deleted["customVoice"]["uiState"], "none");
  EXPECT_EQ(deleted["state"]["customVoice"]["uiState"], "none");
  // The separate status endpoint agrees with the state returned by delete.
  EXPECT_EQ(get("/api/custom-voice/status", token_).second["uiState"], "none");
}

TEST_F(PersonalVoiceTest, EnabledIsAnyJsonValueReadForItsTruth) {
  // A voice must exist first so that every enable call below is answered 200 by the hosted
  // service.
  auto [status, created] = upload(token_, {{"audio", "RIFF", "me.wav", "audio/wav"}});
  ASSERT_EQ(status, 200) << created.dump();
  struct Case {
    json request;
    bool relayed;
  };
  // The cases read falsy values as false: zero, 0.0, the empty string, null, the empty array and
  // the empty object. Truthy values read as true: the string "false", a non-empty array, -1 and
  // true. A missing key also counts as true.
  const Case cases[] = {
      {{{"enabled", 0}}, false},
      {{{"enabled", 0.0}}, false},
      {{{"enabled", ""}}, false},
      {{{"enabled", nullptr}}, false},
      {{{"enabled", json::array()}}, false},
      {{{"enabled", json::object()}}, false},
      {{{"enabled", "false"}}, true},
      {{{"enabled", json::array({0})}}, true},
      {{{"enabled", -1}}, true},
      {{{"enabled", true}}, true},
      {json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    auto [enable_status, answer] = post("/api/custom-voice/enable", token_, c.request);
    EXPECT_EQ(enable_status, 200) << answer.dump();
    // Whatever type came in, the relayed body always holds a real boolean.
    EXPECT_EQ(cloud_.requests("/hosted/api/custom-voice/enable").back()["json"],
              (json{{"enabled", c.relayed}}));
  }
}

TEST_F(PersonalVoiceTest, RefusalsKeepTheHostedMessage) {
  struct Case {
    const char* what;
    json fault;  // on the hosted delete; null for none
    std::string token;
    int status;
    json body;
  };
  // The last case shows that a hosted "ok": false under 200 is re-sent as 400 with the hosted body
  // kept.
  const Case cases[] = {
      {"no token: the hosted service is never asked",
       nullptr,
       "",
       401,
       {{"ok", false}, {"error", "Sign in to manage personal voice"}}},
      {"hosted refusal keeps status and body",
       {{"prefix", "/hosted/api/custom-voice/delete"},
        {"status", 403},
        {"body", {{"ok", false}, {"error", "Plan does not include voices"}, {"code", "plan"}}}},
       token_,
       403,
       {{"ok", false}, {"error", "Plan does not include voices"}, {"code", "plan"}}},
      {"ok false under 200 becomes 400",
       {{"prefix", "/hosted/api/custom-voice/delete"},
        {"status", 200},
        {"body", {{"ok", false}, {"error", "Voice is busy"}}}},
       token_,
       400,
       {{"ok", false}, {"error", "Voice is busy"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing recorded requests per case makes the count below 0 or 1 for this case alone.
    cloud_.control("DELETE", "/requests");
    if (!c.fault.is_null()) cloud_.add_fault(c.fault);
    auto [status, body] = post("/api/custom-voice/delete", c.token);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
    // A token leads to exactly one hosted call. Without one, no call is made.
    EXPECT_EQ(cloud_.requests("/hosted/api/custom-voice").size(), c.token.empty() ? 0u : 1u);
  }

  // A form with fields but no audio part is refused with 400.
  auto [no_file_status, no_file] = upload(token_, {{"language", "es", "", ""}});
  EXPECT_EQ(no_file_status, 400);
  EXPECT_EQ(no_file["error"], "Audio file is required");
  // Without a token the upload is refused with 401, even though an audio part is present.
  auto [anonymous_status, anonymous] = upload("", {{"audio", "bytes", "a.webm", "audio/webm"}});
  EXPECT_EQ(anonymous_status, 401);
  EXPECT_EQ(anonymous["error"], "Sign in to manage personal voice");
}

TEST_F(PersonalVoiceTest, AnUnreachableHostedServiceIsABadGateway) {
  // The running API is stopped cleanly and started again with a new hosted base URL.
  process_->send_signal(SIGTERM);
  ASSERT_EQ(process_->wait_for_exit(), 0);
  // The hosted URL now points at closed_port() on the loopback address, so the relay cannot
  // connect.
  start({{"HOSTED_API_URL", "http://127.0.0.1:" + std::to_string(closed_port()) + "/hosted"}});
  auto [status, body] = post("/api/custom-voice/enable", token_, {{"enabled", true}});
  EXPECT_EQ(status, 502);
  EXPECT_EQ(body["ok"], false);
  // Only a non-empty message is required, because its text comes from the connection failure.
  EXPECT_FALSE(body.value("error", "").empty());
}

}  // namespace
}  // namespace talvane::testing
