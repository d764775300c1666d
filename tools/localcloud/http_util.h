#pragma once
// Small helpers shared by the emulated services for reading calls and writing replies.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/localcloud/http_types.h"

namespace talvane::localcloud {

HttpReply json_reply(int status, const nlohmann::json& body);
HttpReply empty_reply(int status);
HttpReply redirect_reply(int status, const std::string& location);

// Browsers call the emulated services from other origins, as they call the real ones: a
// preflight answer for OPTIONS, and the headers every other answer carries.
HttpReply cors_preflight(const HttpCall& call);
HttpReply with_cors(HttpReply reply);

// The token of an "Authorization: Bearer ..." header (scheme in any letter case), else empty.
std::string bearer_token(const HttpCall& call);
std::string query_value(const HttpCall& call, const std::string& name);

// The body as a JSON value: an empty body reads as an empty object, anything unparsable as none.
std::optional<nlohmann::json> parse_json_body(const std::string& body);

std::string trim(std::string_view text);
std::string lower(std::string_view text);
bool plausible_email(const std::string& email);
// Only absolute http and https addresses may be redirected to.
bool safe_redirect_target(const std::string& url);

std::string percent_encode(std::string_view text);
// Decodes %XX escapes; anything malformed stays as it is.
std::string percent_decode(std::string_view text);
// Adds `params` to the query (before any fragment) or as the fragment of `url`.
std::string with_query(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& params);
std::string with_fragment(const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& params);

// A JSON member as text when it is a string, else empty.
std::string text_member(const nlohmann::json& object, const char* name);

}  // namespace talvane::localcloud
