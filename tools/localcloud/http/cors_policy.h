#pragma once
// Which web pages may read the stand-ins' answers: only the product's own — the shell's page
// (talvane://localhost), the interface's development server and other loopback pages. An answer
// never carries an origin it was not built for, so no other site can read it with the user's
// credentials.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/localcloud/http/http_types.h"

namespace talvane::localcloud {

// "talvane://localhost", or "http://" with 127.0.0.1 or localhost and an optional port.
bool is_allowed_origin(std::string_view origin);

// A browser's preflight request (OPTIONS with "Origin" and "Access-Control-Request-Method").
bool is_preflight(const HttpCall& call);
// The 204 answer to a preflight from an allowed origin, every header once.
HttpReply preflight_reply(const HttpCall& call);
// Headers that let an allowed calling origin read the answer; none for other calls.
std::vector<std::pair<std::string, std::string>> cors_headers(const HttpCall& call);

}  // namespace talvane::localcloud
