/*
 * Checks the account endpoints when the status service has no account module: each case builds a
 * POST request, looks its path up in the router, calls the handler and compares the status code
 * and the JSON error body.
 */
#include "backend/api_server/account/user_endpoints.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

using nlohmann::json;

// The service without an account backend: the account endpoints say so, after the checks that
// come first.
TEST(AccountEndpoints, WithoutAnAccountBackend) {
  Router router;
  UserStatusService users(nullptr);
  register_account_endpoints(router, users);
  struct Case {
    const char* path;
    bool with_token;
    json body;
    int status;
    const char* error;
  };
  // Cases follow the checks each endpoint makes. Change-password without a token gives 401, and
  // with a new password under 8 characters gives 400; only a passing one reaches the 501 answer.
  // Delete answers 501 even without a token.
  const Case cases[] = {
      {"/api/account/delete", false, json::object(), 501, "backend is not available"},
      {"/api/account/change-password",
       false,
       {{"currentPassword", "a"}, {"newPassword", "b"}},
       401,
       "Authentication token is required"},
      {"/api/account/change-password",
       true,
       {{"currentPassword", "a"}, {"newPassword", "short"}},
       400,
       "Password must be at least 8 characters"},
      {"/api/account/change-password",
       true,
       {{"currentPassword", "a"}, {"newPassword", "long enough"}},
       501,
       "Change password function is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.dump());
    ApiRequest request;
    request.method = "POST";
    request.path = c.path;
    request.body = c.body;
    request.context.had_token = c.with_token;
    auto match = router.find("POST", c.path);
    ASSERT_TRUE(match.handler);
    auto response = (*match.handler)(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(json::parse(response.body), (json{{"ok", false}, {"error", c.error}}));
  }
}

}  // namespace
}  // namespace talvane::api
