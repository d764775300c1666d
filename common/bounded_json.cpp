/*
 * Measures bracket nesting in one linear pass that skips string contents, and instantiates the
 * bounded parser once for each JSON type.
 */
#include "common/bounded_json.h"

namespace talvane {

bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Fails at the first opener past the bound: "{\"a\":[1]}" with max 1 fails at "[", depth
        // 2.
        if (++depth > max_depth) {
          return false;
        }
        break;
      case ']':
      case '}':
        // Closers at depth 0 are ignored, so stray ones cannot cancel out later openers.
        if (depth > 0) {
          --depth;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

template nlohmann::json parse_json_bounded<nlohmann::json>(std::string_view, int);
template nlohmann::ordered_json parse_json_bounded<nlohmann::ordered_json>(std::string_view, int);

}  // namespace talvane
