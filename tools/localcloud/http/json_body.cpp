/*
 * Reads request bodies as JSON through the bounded parser and takes string members out of objects,
 * giving empty text rather than failing.
 */
#include "tools/localcloud/http/json_body.h"

#include "common/bounded_json.h"
#include "common/text.h"

namespace talvane::localcloud {

std::optional<nlohmann::json> parse_json_body(const std::string& body) {
  // A blank body reads as {}, so callers handle a missing body like an empty object.
  if (trim(body).empty()) return nlohmann::json::object();
  auto value = parse_json_bounded(body);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  // A member of another type, such as a number or null, gives the same empty text as an absent
  // member.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace talvane::localcloud
