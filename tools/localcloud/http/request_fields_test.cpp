/*
 * Table-driven tests of `authorization_of` and `bearer_token`, plus `query_value` for present and
 * missing names.
 */
#include "tools/localcloud/http/request_fields.h"

#include <gtest/gtest.h>

namespace talvane::localcloud {
namespace {

TEST(Authorization, SplitsTheSchemeOffInAnyCaseAndTrimsTheCredential) {
  struct Case {
    const char* header;
    const char* scheme;
    const char* credential;
    const char* bearer;
  };
  // "Bearer   " trims to "Bearer", which has no blank, so both fields come back empty. "Token
  // key-1" keeps its scheme and credential but gives no bearer token.
  const Case cases[] = {
      {"Bearer abc", "bearer", "abc", "abc"},
      {"  bEaReR   abc  ", "bearer", "abc", "abc"},
      {"Token key-1", "token", "key-1", ""},
      {"Bearer\tabc", "bearer", "abc", "abc"},
      {"Bearer", "", "", ""},
      {"Bearer   ", "", "", ""},
      {"", "", "", ""},
      {"Bearerabc", "", "", ""},
  };
  for (const auto& c : cases) {
    HttpCall call;
    // An empty header text means no header at all. The header is stored under a lower-case name,
    // so lookups through "Authorization" show that names ignore case.
    if (*c.header) call.headers["authorization"] = c.header;
    auto authorization = authorization_of(call);
    EXPECT_EQ(authorization.scheme, c.scheme) << c.header;
    EXPECT_EQ(authorization.credential, c.credential) << c.header;
    EXPECT_EQ(bearer_token(call), c.bearer) << c.header;
  }
}

TEST(QueryValue, EmptyWhenMissing) {
  HttpCall call;
  call.query["email"] = "a@b.c";
  EXPECT_EQ(query_value(call, "email"), "a@b.c");
  EXPECT_EQ(query_value(call, "other"), "");
}

}  // namespace
}  // namespace talvane::localcloud
