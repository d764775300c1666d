/*
 * Tests the CORS rules: preflight detection and its answer, a table of allowed and look-alike
 * origins checked through both is_allowed_origin and cors_headers, and that a preflight answer
 * names each header only once.
 */
#include "tools/localcloud/http/cors_policy.h"

#include <gtest/gtest.h>

#include <map>

namespace talvane::localcloud {
namespace {

TEST(Cors, AnswersPreflightsAndLetsTheCallingOriginRead) {
  HttpCall call;
  call.method = "OPTIONS";
  call.headers["Origin"] = "http://127.0.0.1:5173";
  call.headers["Access-Control-Request-Method"] = "POST";
  call.headers["Access-Control-Request-Headers"] = "authorization, apikey";
  ASSERT_TRUE(is_preflight(call));
  auto reply = preflight_reply(call);
  EXPECT_EQ(reply.status, 204);
  auto has = [&reply](const std::string& name, const std::string& value) {
    for (const auto& [n, v] : reply.headers) {
      if (n == name && v == value) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Access-Control-Allow-Origin", "http://127.0.0.1:5173"));
  // The requested list holds only plain characters, so it is echoed as sent.
  EXPECT_TRUE(has("Access-Control-Allow-Headers", "authorization, apikey"));

  HttpCall plain;
  plain.method = "GET";
  EXPECT_FALSE(is_preflight(plain));
  // A call with no Origin gets no CORS headers.
  EXPECT_TRUE(cors_headers(plain).empty());
}

TEST(Cors, OnlyTheProductsOwnOriginsMayRead) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  // Most false cases begin like an allowed origin and differ only after the host; "null" is what
  // browsers send for opaque origins.
  const Case cases[] = {
      {"talvane://localhost", true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:5173", true},
      {"http://127.0.0.1", true},
      {"http://localhost:8791", true},
      {"https://evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"http://localhost:", false},
      {"talvane://localhost.evil", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_origin(c.origin), c.allowed) << c.origin;
    HttpCall call;
    call.method = "GET";
    call.headers["Origin"] = c.origin;
    auto headers = cors_headers(call);
    // Headers appear exactly when the origin is allowed.
    EXPECT_EQ(headers.empty(), !c.allowed) << c.origin;
    for (const auto& [name, value] : headers) {
      if (name == "Access-Control-Allow-Origin") {
        // The granted origin is the caller's own text, never another allowed origin.
        EXPECT_EQ(value, c.origin);
      }
    }
  }
}

TEST(Cors, APreflightAnswerNamesEachHeaderOnce) {
  HttpCall call;
  call.method = "OPTIONS";
  call.headers["Origin"] = "talvane://localhost";
  call.headers["Access-Control-Request-Method"] = "POST";
  auto reply = preflight_reply(call);
  std::map<std::string, int> seen;
  // Counts each header name; every count must be 1, so a header added both in cors_headers and in
  // preflight_reply would fail here.
  for (const auto& [name, value] : reply.headers) ++seen[name];
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(seen.count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(seen.count("Access-Control-Allow-Methods"), 1u);
}

}  // namespace
}  // namespace talvane::localcloud
