/*
 * Checks one target: the path is split off, "%2D" decodes to "-", "+" and "%20" both decode to
 * blanks, a bare name gets an empty value, a repeated name keeps its last value, and a target with
 * no "?" gives no query.
 */
#include "tools/localcloud/http/request_target.h"

#include <gtest/gtest.h>

namespace talvane::localcloud {
namespace {

TEST(HttpTarget, SplitsThePathAndDecodesTheQueryAsAForm) {
  auto target = parse_target("/v1/listen?model=nova-3&language=pt%2DBR&text=a+b%20c&flag&x=1&x=2");
  EXPECT_EQ(target.path, "/v1/listen");
  EXPECT_EQ(target.query["model"], "nova-3");
  EXPECT_EQ(target.query["language"], "pt-BR");
  EXPECT_EQ(target.query["text"], "a b c");
  EXPECT_EQ(target.query["flag"], "");
  EXPECT_EQ(target.query["x"], "2");
  EXPECT_EQ(parse_target("/plain").query.size(), 0u);
}

}  // namespace
}  // namespace talvane::localcloud
