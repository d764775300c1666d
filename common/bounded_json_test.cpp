/*
 * Checks the depth scanner against strings, escapes and stray closers, and checks that the bounded
 * parser rejects deep or malformed text and keeps object order.
 */
#include "common/bounded_json.h"

#include <string>

#include <gtest/gtest.h>

namespace talvane {
namespace {

// Fully nested brackets: nested(2) is "[[]]", depth 2.
std::string nested(int levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(BoundedJson, DepthIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int max_depth;
    bool within;
  };
  // In the escaped-backslash case the string holds one backslash, so the next quote ends it, and
  // "[[]]" inside the outer array reaches depth 3, over the bound of 2.
  const Case cases[] = {
      {"{}", 1, true},
      {"{\"a\":[1]}", 1, false},
      {"{\"a\":[1]}", 2, true},
      {nested(64), 64, true},
      {nested(65), 64, false},
      {"[\"[[[[[[\"]", 1, true},      // brackets in a string
      {"[\"\\\"[[[[\"]", 1, true},    // an escaped quote does not end the string
      {"[\"\\\\\",[[]]]", 2, false},  // an escaped backslash does
      {"]]]]]]]]][", 1, true},        // stray closers do not buy depth
      {"", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_depth_within(c.text, c.max_depth), c.within) << c.text;
  }
}

TEST(BoundedJson, DeepDocumentsAreInvalidAndShallowOnesParse) {
  // 100000 levels are rejected by the scan before nlohmann parses anything.
  EXPECT_TRUE(parse_json_bounded(nested(100000)).is_discarded());
  EXPECT_TRUE(parse_json_bounded("{\"voice\":" + nested(20000, "[", "]") + "}").is_discarded());
  EXPECT_TRUE(parse_json_bounded("{not json").is_discarded());

  auto ok = parse_json_bounded("{\"a\":[1,{\"b\":\"]]\"}]}");
  ASSERT_FALSE(ok.is_discarded());
  EXPECT_EQ(ok["a"][1]["b"], "]]");

  auto ordered = parse_json_bounded<nlohmann::ordered_json>("{\"z\":1,\"a\":2}");
  ASSERT_FALSE(ordered.is_discarded());
  // ordered_json keeps insertion order, so "z" comes first; plain json sorts its keys.
  EXPECT_EQ(ordered.begin().key(), "z");
}

}  // namespace
}  // namespace talvane
