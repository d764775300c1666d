// Sessions over HTTP against the real talvane-api and the local cloud.

#include "tests/api/session_fixture.h"

namespace talvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The status a session reports when nothing runs: not running, not ready, and a null mode, error
// and warning.
const json kIdleStatus = {{"running", false},
                          {"ready", false},
                          {"mode", nullptr},
                          {"error", nullptr},
                          {"warning", nullptr}};

TEST_F(SessionApiTest, StartWithoutPersonalVoiceAnswers409AndNothingStarts) {
  start(cloud_env());
  auto [token, user_id] = sign_in("ana@example.com");
  // Both start endpoints must refuse with 409 and return the whole app state, so that the
  // interface can redraw from it.
  for (const char* path : {"/api/session/test/start", "/api/session/broadcast/start"}) {
    auto [status, body] = call("POST", path, token);
    EXPECT_EQ(status, 409) << path;
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"],
              "Personal voice is required. Create your personal voice before starting "
              "translation.");
    EXPECT_EQ(body["state"]["screen"], "main");
    EXPECT_EQ(body["state"]["previewState"], "quick_expanded");
    EXPECT_EQ(body["state"]["userStatus"]["email"], "ana@example.com");
    EXPECT_EQ(body["state"]["sessionStatus"], kIdleStatus);
  }
  // No credentials were fetched, so the voice check runs before the hosted service is contacted.
  EXPECT_TRUE(cloud_.requests("/hosted/api/ai/live-credentials").empty());
  EXPECT_EQ(call("GET", "/api/session/status", token).second, kIdleStatus);
  EXPECT_EQ(
      call("GET", "/api/session/live-state", token).second,
      json({{"ok", true}, {"sessionStatus", kIdleStatus}, {"translationLog", json::array()}}));
  EXPECT_EQ(call("GET", "/api/session/translation-log", token).second,
            json({{"ok", true}, {"translationLog", json::array()}}));

  // Stopping when nothing runs still answers 200 with the idle status.
  auto [stop_status, stopped] = call("POST", "/api/session/stop", token);
  EXPECT_EQ(stop_status, 200);
  EXPECT_EQ(stopped["ok"], true);
  EXPECT_EQ(stopped["state"]["sessionStatus"], kIdleStatus);
}

TEST_F(SessionApiTest, FailedCredentialFetchAnswersWithItsStatus) {
  start(cloud_env());
  auto [token, user_id] = sign_in("bo@example.com");
  // Once a voice exists, the start passes the voice check and reaches the credential fetch.
  create_voice(token);
  // The fault makes the local cloud answer requests under this prefix with 401 and the body below.
  // The service is expected to pass both the status and the error through.
  cloud_.add_fault({{"prefix", "/hosted/api/ai/live-credentials"},
                    {"status", 401},
                    {"body", {{"ok", false}, {"error", "Session expired. Sign in again."}}}});
  auto [status, body] = call("POST", "/api/session/test/start", token);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["error"], "Session expired. Sign in again.");
  // The refused start does not sign the user out.
  EXPECT_EQ(body["state"]["userStatus"]["isLoggedIn"], true);
  EXPECT_EQ(body["state"]["sessionStatus"], kIdleStatus);
  // The start asked for fresh credentials with the request's own token.
  auto asked = cloud_.requests("/hosted/api/ai/live-credentials");
  ASSERT_EQ(asked.size(), 1u);
  // Recorded header names are lowercase, and the token forwarded is the caller's own.
  EXPECT_EQ(asked[0]["headers"]["authorization"], "Bearer " + token);
}

TEST_F(SessionApiTest, StoredSettingsShowInTheAppState) {
  // A signed-out user's settings from an older version's file beside the program.
  auto bin = temp_.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TALVANE_API_BIN, bin / "talvane-api");
  // A legacy settings file for a signed-out user, with voiceMode "standard" and no device ids.
  write_file(bin / ".talvane_language_settings.json",
             "{\"fromLanguage\": \"German\", \"toLanguage\": \"Italian\", \"latencyMode\": "
             "\"fast_interpreter\", \"voiceMode\": \"standard\", \"voice\": \"Deep\"}");
  start(cloud_env(), bin / "talvane-api");
  auto [status, state] = call("GET", "/api/app-state");
  ASSERT_EQ(status, 200);
  // voiceMode comes back as "personal", and the missing device ids come back as null.
  EXPECT_EQ(state["settings"], json({{"fromLanguage", "German"},
                                     {"toLanguage", "Italian"},
                                     {"latencyMode", "fast_interpreter"},
                                     {"voiceMode", "personal"},
                                     {"voice", "Deep"},
                                     {"inputDeviceId", nullptr},
                                     {"outputDeviceId", nullptr}}));
  EXPECT_EQ(state["user"], json({{"email", ""}}));

  // A signed-in user's own file.
  auto [token, user_id] = sign_in("cy@example.com");
  // A signed-in user's settings live in the data directory, in a file named with the user id.
  write_file(data_dir() / (".talvane_language_settings_" + user_id + ".json"),
             "{\"fromLanguage\": \"Auto-detect\", \"toLanguage\": \"Japanese\", \"voice\": "
             "\"Warm\"}");
  // The state must reflect the file written just above, with the token choosing the user's own
  // settings.
  auto [user_status, user_state] = call("GET", "/api/app-state?fresh=1", token);
  ASSERT_EQ(user_status, 200);
  EXPECT_EQ(user_state["settings"]["toLanguage"], "Japanese");
  EXPECT_EQ(user_state["settings"]["voice"], "Warm");
  EXPECT_EQ(user_state["user"]["email"], "cy@example.com");
  EXPECT_EQ(user_state["screen"], "main");
  EXPECT_EQ(user_state["previewState"], "quick_expanded");
}

}  // namespace
}  // namespace talvane::testing
