/*
 * Tests the personal-voice id search, the UI-state rules of finalize_custom_voice_payload, and how
 * UserStatusService answers without an account module and from a status already cached in the
 * request.
 */
#include "backend/api_server/account/user_status.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

using nlohmann::json;

TEST(ExtractCustomVoiceId, MemberOrderTrimmingAndNestedSearch) {
  struct Case {
    json payload;
    std::optional<std::string> id;
  };
  // The nested cases rest on the search order: "voice" is searched before "data", and the array
  // under "result" is never entered.
  const Case cases[] = {
      {json::object(), std::nullopt},
      {{{"voiceId", " v1 "}, {"voice_id", "v2"}}, "v1"},
      {{{"voiceId", "  "}, {"voice_id", nullptr}, {"cartesia_voice_id", "c3"}}, "c3"},
      {{{"cartesiaVoiceId", "c4"}, {"id", "row"}}, "c4"},
      {{{"id", 42}}, "42"},
      {{{"voice_id", false}, {"id", 0}}, std::nullopt},
      // Only when the object itself has none, then nested objects in their order, any depth.
      {{{"data", {{"voice_id", "from-data"}}}, {"voice", {{"voiceId", "from-voice"}}}},
       "from-voice"},
      {{{"status", "ready"}, {"data", {{"result", {{"customVoice", {{"id", "deep"}}}}}}}}, "deep"},
      {{{"voice", "ready"}, {"result", json::array({{{"id", "x"}}})}}, std::nullopt},
      {json("v"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_custom_voice_id(c.payload), c.id) << c.payload.dump();
  }
}

TEST(ExtractCustomVoiceId, DeepNestingEndsWithoutAnId) {
  json payload = {{"voiceId", nullptr}};
  // The innermost voiceId is null and the chain runs far past the depth bound of 32, so the search
  // ends in nullopt.
  for (int i = 0; i < 200; ++i) payload = json{{"data", std::move(payload)}};
  EXPECT_EQ(extract_custom_voice_id(payload), std::nullopt);
}

TEST(FinalizeCustomVoicePayload, UiStateRulesInOrder) {
  struct Case {
    json state;
    const char* ui_state;
  };
  // The "READY " case shows that status text is trimmed and lowered before the rules apply. The
  // nested "data" case shows that a voice id found below the top level counts too.
  const Case cases[] = {
      {{{"voiceId", "v"}, {"status", "ready"}}, "ready"},
      {{{"voiceId", "v"}}, "ready"},
      {{{"voice_id", "v"}, {"status", "READY "}, {"available", true}}, "ready"},
      {{{"voiceId", "v"}, {"status", "processing"}}, "processing"},
      {{{"voiceId", "v"}, {"status", "failed"}}, "failed"},
      {{{"voiceId", nullptr}, {"status", "processing"}}, "none"},
      {{{"voiceId", "v"}, {"status", "none"}}, "none"},
      {{{"voiceId", "v"}, {"available", false}, {"status", "ready"}}, "unverified"},
      {{{"available", false}, {"status", "none"}}, "none"},
      {{{"status", "unavailable"}}, "unverified"},
      {{{"status", "error"}}, "unverified"},
      {{{"voiceId", "v"}, {"status", "unverified"}}, "unverified"},
      {{{"voiceId", "v"}, {"status", "queued"}}, "none"},
      {{{"data", {{"voice_id", "nested"}}}, {"status", "ready"}}, "ready"},
      {empty_custom_voice_state(), "none"},
      {json(nullptr), "none"},
  };
  for (const auto& c : cases) {
    auto payload = finalize_custom_voice_payload(c.state);
    EXPECT_EQ(payload["ui_state"], c.ui_state) << c.state.dump();
    EXPECT_EQ(payload["uiState"], c.ui_state) << c.state.dump();
  }
  // Every other member stays as it came.
  auto payload = finalize_custom_voice_payload({{"voiceId", "v"}, {"enabled", true}, {"x", 1}});
  EXPECT_EQ(payload["enabled"], true);
  EXPECT_EQ(payload["x"], 1);
}

TEST(UserStatusService, WithoutAnAccountBackendEverythingIsSignedOut) {
  UserStatusService users(nullptr);
  RequestContext request;
  // With a null module read_user_status returns the plain signed-out form, and user_payload finds
  // no e-mail anywhere, so it falls back to an empty string.
  auto status = users.user_status(request, false);
  EXPECT_EQ(status, (json{{"isLoggedIn", false}, {"email", nullptr}}));
  EXPECT_EQ(users.user_payload(status), (json{{"email", ""}}));
  EXPECT_EQ(users.custom_voice(&request, false)["uiState"], "none");
  EXPECT_EQ(users.custom_voice(nullptr, false)["uiState"], "none");
}

TEST(UserStatusService, TheRequestCacheAnswersUntilARefresh) {
  UserStatusService users(nullptr);
  RequestContext request;
  // The status is placed in the request directly, so user_status returns it without touching the
  // absent module.
  request.user_status = json{{"isLoggedIn", true},
                             {"email", "ana@example.com"},
                             {"custom_voice", {{"voiceId", "v"}, {"status", "ready"}}}};
  EXPECT_EQ(users.user_status(request, false)["email"], "ana@example.com");
  EXPECT_EQ(users.user_payload(*request.user_status), (json{{"email", "ana@example.com"}}));
  EXPECT_EQ(users.custom_voice(&request, false)["uiState"], "ready");
  // The personal-voice payload stays cached even when the status is read anew.
  EXPECT_EQ(users.user_status(request, true)["isLoggedIn"], false);
  EXPECT_EQ(users.custom_voice(&request, false)["uiState"], "ready");
  // Forcing skips the cached payload; the refreshed status has no custom_voice, so the empty state
  // gives "none".
  EXPECT_EQ(users.custom_voice(&request, true)["uiState"], "none");
}

}  // namespace
}  // namespace talvane::api
