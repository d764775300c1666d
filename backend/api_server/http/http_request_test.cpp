/*
 * Checks target splitting and header lookup through HttpRequest's public interface only.
 */
#include "backend/api_server/http/http_request.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

TEST(HttpRequestTarget, PathAndQueryAreDecoded) {
  struct Case {
    std::string target, path;
    std::multimap<std::string, std::string> params;
  };
  // Plus becomes a space only in the query, and malformed percent escapes pass through unchanged
  // rather than failing. Repeated names keep every value in the multimap.
  const Case cases[] = {
      {"/api/health", "/api/health", {}},
      {"/api/a%20b", "/api/a b", {}},
      {"/x?fresh=1", "/x", {{"fresh", "1"}}},
      {"/x?a=two+words&b=%C3%A9&c", "/x", {{"a", "two words"}, {"b", "\xC3\xA9"}, {"c", ""}}},
      {"/x?a=1&a=2&&", "/x", {{"a", "1"}, {"a", "2"}}},
      {"/plus+stays?q=%zz%4", "/plus+stays", {{"q", "%zz%4"}}},  // broken escapes kept
  };
  for (const auto& c : cases) {
    HttpRequest request;
    set_target(request, c.target);
    EXPECT_EQ(request.path, c.path) << c.target;
    EXPECT_EQ(request.params, c.params) << c.target;
  }
}

TEST(HttpRequestHeaders, NamesCompareWithoutCaseAndTheFirstWins) {
  HttpRequest request;
  request.set_header("Origin", "talvane://localhost");
  request.set_header("X-Thing", "one");
  // A second header that differs only in case is stored as well, but the lookups below still
  // return the first, "one".
  request.set_header("x-thing", "two");
  EXPECT_EQ(request.header("origin"), "talvane://localhost");
  EXPECT_EQ(request.header("X-THING"), "one");
  EXPECT_EQ(request.header("Missing"), "");
  EXPECT_EQ(request.header("Origi"), "");
}

}  // namespace
}  // namespace talvane::api
