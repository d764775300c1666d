/*
 * Tests bearer-token parsing, token recording without an account module, and which request values
 * invalidate_user_status_cache drops.
 */
#include "backend/api_server/account/user_sync.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

TEST(ReadBearerToken, SchemeInAnyCaseAndNothingElse) {
  struct Case {
    std::string header, token;
  };
  // "Bearerabc" fails because its first seven characters lower to "bearera", not "bearer ".
  // "Bearer " passes the scheme check but leaves an empty token.
  const Case cases[] = {
      {"Bearer abc", "abc"}, {"bearer abc", "abc"}, {"BEARER  abc \t", "abc"}, {"Bearer ", ""},
      {"Basic abc", ""},     {"Token abc", ""},     {"Bearerabc", ""},         {"", ""},
      {"bearer a b", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_bearer_token(c.header), c.token) << "'" << c.header << "'";
  }
}

TEST(BackendUserSync, WithoutAnAccountModuleOnlyTheTokenIsRecorded) {
  BackendUserSync sync(nullptr, std::chrono::seconds(45));
  ApiRequest request;
  sync.sync_backend_user_from_request(request);
  EXPECT_FALSE(has_request_auth_token(request));
  EXPECT_FALSE(request.context.token);
}

TEST(InvalidateUserStatusCache, DropsOnlyTheStatusValues) {
  ApiRequest request;
  request.context.user_status = nlohmann::json::object();
  request.context.personal_voice = nlohmann::json::object();
  // audio_devices is set to show that values other than the two status caches survive.
  request.context.audio_devices = nlohmann::json::array();
  invalidate_user_status_cache(request);
  EXPECT_FALSE(request.context.user_status);
  EXPECT_FALSE(request.context.personal_voice);
  EXPECT_TRUE(request.context.audio_devices);
}

}  // namespace
}  // namespace talvane::api
