#pragma once
// Reading a request target ("/path?a=1&b=two") and the cross-origin headers that let the web
// interface call the emulated services from its own origin.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/localcloud/http_types.h"

namespace talvane::localcloud {

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// Splits off the query and decodes it as a form ("+" is a blank, "%xx" a byte); the path is
// kept as sent. A parameter given twice keeps its last value.
Target parse_target(std::string_view target);

// Decodes "%xx" escapes (and "+" as a blank when `plus_is_blank`); a malformed escape is kept.
std::string percent_decode(std::string_view text, bool plus_is_blank);

// A browser's preflight request (OPTIONS with "Origin" and "Access-Control-Request-Method").
bool is_preflight(const HttpCall& call);
// The 204 answer to a preflight.
HttpReply preflight_reply(const HttpCall& call);
// Headers that let the calling origin read the answer; none for calls without "Origin".
std::vector<std::pair<std::string, std::string>> cors_headers(const HttpCall& call);

}  // namespace talvane::localcloud
