/*
 * Checks the request guard against tables of hosts, paths and origins. The tables fix which Host
 * headers count as loopback, and which mix of path, Host and Origin gets a 403. Each row runs on
 * its own and prints its values when it fails, so a broken case names itself.
 */
#include "tools/localcloud/server/request_guard.h"

#include <gtest/gtest.h>

namespace talvane::localcloud {
namespace {

TEST(RequestGuard, OnlyLoopbackHostNamesAreAnswered) {
  struct Case {
    const char* host;
    bool loopback;
  };
  // Host names that only begin or end like a loopback name are expected to fail, as are other
  // addresses. Matching ignores case, and accepts a port and brackets around ::1.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8791", true},
      {"localhost:8791", true},
      {"LocalHost", true},
      {"[::1]:8791", true},
      {"[::1]", true},
      {"", true},
      {"evil.example", false},
      {"evil.example:8791", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.evil.example:80", false},
      {"10.0.0.2:8791", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_loopback_host(c.host, "127.0.0.1"), c.loopback) << c.host;
  // A host outside loopback passes only when it is the `own_host` given, here the address the
  // server was told to bind.
  EXPECT_TRUE(is_loopback_host("10.0.0.2:8791", "10.0.0.2"));  // the address it was told to bind
}

TEST(RequestGuard, RefusesForeignHostsForeignPagesAndCrossOriginControlCalls) {
  struct Case {
    const char* path;
    const char* host;
    const char* origin;  // empty: none
    bool refused;
  };
  // Under "/control" the rule is stricter: an Origin that other paths accept, even the desktop
  // scheme, is refused, while no Origin or the server's own origin passes. "/controls" is not
  // below "/control", so it takes the general rule.
  const Case cases[] = {
      {"/openai/v1/responses", "127.0.0.1:9", "", false},
      {"/openai/v1/responses", "rebound.example:9", "", true},
      {"/openai/v1/responses", "127.0.0.1:9", "http://localhost:5173", false},
      {"/openai/v1/responses", "127.0.0.1:9", "talvane://localhost", false},
      {"/openai/v1/responses", "127.0.0.1:9", "https://evil.example", true},
      {"/control/requests", "127.0.0.1:9", "", false},
      {"/control/requests", "127.0.0.1:9", "http://127.0.0.1:9", false},  // its own page
      {"/control/requests", "127.0.0.1:9", "http://localhost:5173", true},
      {"/control", "127.0.0.1:9", "talvane://localhost", true},
      {"/controls", "127.0.0.1:9", "http://localhost:5173", false},  // not the control API
  };
  for (const auto& c : cases) {
    HttpCall call;
    call.method = "GET";
    call.path = c.path;
    call.headers["Host"] = c.host;
    if (*c.origin) call.headers["Origin"] = c.origin;
    auto refusal = refusal_at_door(call, "127.0.0.1");
    EXPECT_EQ(refusal.has_value(), c.refused) << c.path << " " << c.host << " " << c.origin;
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
      // A refusal carries a JSON body with an "error" member, not only the status.
      EXPECT_NE(refusal->body.find("\"error\""), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace talvane::localcloud
