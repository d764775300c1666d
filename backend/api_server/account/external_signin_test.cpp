/*
 * Drives the two sign-in hand-over routes through a Router and a fake clock: refused posts,
 * replacement by the latest post, the "flow" fallback for the type, and expiry at the 600 s
 * boundary.
 */
#include "backend/api_server/account/external_signin.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ExternalSigninTest : public ::testing::Test {
 protected:
  ExternalSigninTest() { register_external_signin_endpoints(router_, pending_); }

  std::pair<int, json> call(const std::string& method, const std::string& path,
                            json body = json::object()) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.body = std::move(body);
    // Calls the registered handler directly, so no HTTP layer is involved. It assumes the route
    // exists, since find()'s result is dereferenced unchecked.
    auto response = (*router_.find(method, path).handler)(request);
    return {response.status, json::parse(response.body)};
  }
  json poll() { return call("GET", "/api/auth/external-session").second; }

  FakeClock clock_;
  PendingExternalSignin pending_{clock_};
  Router router_;
};

TEST_F(ExternalSigninTest, MissingTokensAreRefused) {
  // Four refusals: no tokens, no refresh token, an access token that trims to empty, and a numeric
  // access token, which text_field reads as "".
  for (const auto& body : {json::object(), json{{"access_token", "a"}},
                           json{{"access_token", "  "}, {"refresh_token", "r"}},
                           json{{"access_token", 5}, {"refresh_token", "r"}}}) {
    auto [status, answer] = call("POST", "/api/auth/external-callback", body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_EQ(answer, (json{{"ok", false}, {"error", "Missing auth tokens"}}));
  }
  // Refused posts leave nothing pending.
  EXPECT_EQ(poll()["result"], nullptr);
}

TEST_F(ExternalSigninTest, LatestPostIsHandedOutOnce) {
  EXPECT_EQ(poll(), (json{{"ok", true}, {"result", nullptr}}));
  call("POST", "/api/auth/external-callback",
       {{"access_token", "a1"}, {"refresh_token", "r1"}, {"type", "recovery"}});
  // This second post replaces the first. Its tokens come back trimmed, and its type is "signin"
  // because it gives neither "type" nor "flow".
  auto [status, answer] = call("POST", "/api/auth/external-callback",
                               {{"access_token", " a2 "}, {"refresh_token", "r2\n"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, (json{{"ok", true}}));
  EXPECT_EQ(poll()["result"],
            (json{{"access_token", "a2"}, {"refresh_token", "r2"}, {"type", "signin"}}));
  // Handed out once: the first poll emptied the slot.
  EXPECT_EQ(poll()["result"], nullptr);
}

TEST_F(ExternalSigninTest, FlowNamesTheTypeWhenTypeIsAbsent) {
  call("POST", "/api/auth/external-callback",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"flow", "recovery"}});
  EXPECT_EQ(poll()["result"]["type"], "recovery");
}

TEST_F(ExternalSigninTest, ExpiresAfterSixHundredSeconds) {
  call("POST", "/api/auth/external-callback", {{"access_token", "a"}, {"refresh_token", "r"}});
  // Exactly 600 s old is still within the lifetime.
  clock_.advance(600s);
  EXPECT_EQ(poll()["result"]["access_token"], "a") << "still valid at 600 s";

  call("POST", "/api/auth/external-callback", {{"access_token", "b"}, {"refresh_token", "r"}});
  clock_.advance(601s);
  // 601 s old is expired, and this poll also empties the slot.
  EXPECT_EQ(poll()["result"], nullptr);
  clock_.advance(-601s);
  // Moving the clock back would make the sign-in young again, so a null here shows the expired
  // sign-in was removed, not just hidden.
  EXPECT_EQ(poll()["result"], nullptr) << "an expired sign-in is gone, not kept";
}

}  // namespace
}  // namespace talvane::api
