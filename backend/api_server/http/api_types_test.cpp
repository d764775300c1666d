#include "backend/api_server/http/api_types.h"

#include <gtest/gtest.h>

namespace talvane::api {
namespace {

TEST(JsonWireBytes, CompactSortedAsciiWithOneLineFeed) {
  struct Case {
    nlohmann::json data;
    std::string bytes;
  };
  const Case cases[] = {
      {{{"ok", true}}, "{\"ok\":true}\n"},
      {{{"z", 1}, {"a", {{"y", nullptr}, {"b", 2.5}}}, {"m", {1, "two"}}},
       "{\"a\":{\"b\":2.5,\"y\":null},\"m\":[1,\"two\"],\"z\":1}\n"},
      {{{"text", "Привет, café"}},
       "{\"text\":\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442, caf\\u00e9\"}\n"},
      // Beyond the basic plane: a surrogate pair.
      {{{"emoji", "ok 😀"}}, "{\"emoji\":\"ok \\ud83d\\ude00\"}\n"},
      {{{"ctl", "a\"b\\c\n\x01"}}, "{\"ctl\":\"a\\\"b\\\\c\\n\\u0001\"}\n"},
      // Broken UTF-8 never throws; it becomes U+FFFD.
      {{{"bad", std::string("x\xff")}}, "{\"bad\":\"x\\ufffd\"}\n"},
  };
  // Each case compares exact bytes, so both the key order inside nested objects and the escape
  // spelling (lowercase hex, surrogate pairs) are pinned.
  for (const auto& c : cases) EXPECT_EQ(json_wire_bytes(c.data), c.bytes);
}

TEST(JsonResponse, CarriesStatusAndContentType) {
  auto response = json_error("Nope.", 409);
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(response.body, "{\"error\":\"Nope.\",\"ok\":false}\n");
}

}  // namespace
}  // namespace talvane::api
