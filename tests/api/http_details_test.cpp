// HTTP details callers rely on: a body without framing headers is empty, a known path under a
// method it does not serve is 405, OPTIONS never reaches an endpoint, and a body that is not
// JSON reads as {} everywhere.

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "tests/api/api_fixture.h"

namespace talvane::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// A PATCH with neither Content-Length nor Transfer-Encoding must be read as having no body and
// answered with the settings as they stand, still English. The POST that follows on the same
// connection must then be parsed as a new request, and its missing body gives the missing-tokens
// error.
TEST_F(ApiServiceTest, ARequestWithoutLengthOrTransferCodingHasAnEmptyBody) {
  start();
  RawConnection connection(port_);
  // Both on one kept connection: the first must not wait for a body that is not coming.
  auto patched = connection.exchange("PATCH /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(patched.rfind("HTTP/1.1 200 ", 0), 0u) << patched;
  EXPECT_EQ(json::parse(body_of(patched))["toLanguage"], "English");
  auto callback = connection.exchange(
      "POST /api/auth/external-callback HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(callback.rfind("HTTP/1.1 400 ", 0), 0u) << callback;
  // The keys come out sorted, error before ok, and the body ends in a newline.
  EXPECT_EQ(body_of(callback), "{\"error\":\"Missing auth tokens\",\"ok\":false}\n");
}

// Each pair is a path the service serves under some other method. The 405 still carries the
// default allowed origin, since no Origin header is sent; an unknown path stays 404, which
// separates a wrong method from a missing route.
TEST_F(ApiServiceTest, KnownPathsAnswerOtherMethodsWith405) {
  start();
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/health"},
                                                        {"GET", "/api/account/delete"},
                                                        {"DELETE", "/api/audio/devices"},
                                                        {"PUT", "/api/custom-voice"},
                                                        {"GET", "/api/auth/external-callback"}}) {
    SCOPED_TRACE(method + " " + path);
    httplib::Request request;
    request.method = method;
    request.path = path;
    // Sending a raw Request lets the loop use any method string.
    auto result = client_->send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 405);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "http://localhost:1420");
  }
  auto unknown = client_->Get("/api/no-such-endpoint");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

// Preflight must answer every path, including one with a query and one that does not exist. The
// sent Origin is echoed back, and the bearer token is not checked, so a bad one still gets 200.
TEST_F(ApiServiceTest, OptionsIsThePreflightOnEveryPath) {
  start();
  for (const std::string path :
       {"/api/session/test/start", "/api/session/broadcast/start", "/api/account/delete",
        "/api/audio/devices?fresh=1", "/api/custom-voice", "/nowhere"}) {
    SCOPED_TRACE(path);
    httplib::Request request;
    request.method = "OPTIONS";
    request.path = path;
    request.headers = {{"Origin", "http://localhost:5173"},
                       {"Access-Control-Request-Method", "POST"},
                       {"Authorization", "Bearer not-a-token"}};
    auto result = client_->send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "{\"ok\":true}\n");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_THAT(result->get_header_value("Access-Control-Allow-Headers"),
                HasSubstr("Authorization"));
  }
  // No endpoint ran: the device list was never rebuilt.
  for (const auto& line : process_->lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("PORTAUDIO DEVICES")));
  }
}

TEST_F(ApiServiceTest, ABodyThatIsNotJsonReadsAsEmptyEverywhere) {
  start();
  struct Case {
    std::string method, path, body;
    int status;
    json answer;  // null: only the status is checked
  };
  // Form data, a JSON array, truncated JSON, invalid UTF-8 and a literal null each read as {}. So
  // the callback reports missing tokens even though the form names them, and the authenticated
  // routes answer 401 from the missing header rather than with a parse error.
  const Case cases[] = {
      {"PATCH", "/api/settings", "toLanguage=German", 200, nullptr},
      {"POST",
       "/api/auth/external-callback",
       "access_token=a&refresh_token=b",
       400,
       {{"ok", false}, {"error", "Missing auth tokens"}}},
      {"POST",
       "/api/auth/external-callback",
       "[\"a\", \"b\"]",
       400,
       {{"ok", false}, {"error", "Missing auth tokens"}}},
      {"POST",
       "/api/account/change-password",
       "{\"currentPassword\": ",
       401,
       {{"ok", false}, {"error", "Authentication token is required"}}},
      {"POST",
       "/api/custom-voice/enable",
       "\xff\xfe",
       401,
       {{"ok", false}, {"error", "Sign in to manage personal voice"}}},
      {"PATCH", "/api/audio/devices", "null", 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.body = c.body;
    // Every case claims JSON, so the service does try to parse each body.
    request.headers = {{"Content-Type", "application/json"}};
    auto result = client_->send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    if (!c.answer.is_null()) {
      EXPECT_EQ(json::parse(result->body), c.answer);
    }
  }
  // Health still answers after every bad body, so none of them broke the service.
  EXPECT_EQ(json::parse(client_->Get("/api/health")->body), (json{{"ok", true}}));
}

}  // namespace
}  // namespace talvane::testing
