#pragma once
// Request bodies read as JSON, with the nesting bound every reader of outside JSON keeps.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace talvane::localcloud {

// The body as a JSON value: an empty (or blank) body reads as an empty object; anything
// unparsable, or nested deeper than kMaxJsonDepth, as none.
std::optional<nlohmann::json> parse_json_body(const std::string& body);

// A JSON member as text when it is a string, else empty.
std::string text_member(const nlohmann::json& object, const char* name);

}  // namespace talvane::localcloud
