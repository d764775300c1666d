/*
 * Decodes percent escapes, parses request targets into a path and a query map, and builds
 * cross-origin headers. `is_preflight` spots a browser preflight, and `preflight_reply` answers it
 * with 204, the `cors_headers` for the caller's origin, and the allowed methods and headers.
 * `cors_headers` echoes one origin with credentials allowed and is also meant for ordinary
 * replies.
 */
#include "tools/localcloud/http_target.h"

namespace talvane::localcloud {
namespace {

// Returns -1 for any character that is not a hex digit, which the decoder tests before using a
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%2D" gives 2 * 16 + 13 = 45, the "-" byte.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // The loop's own increment then moves past the second digit.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Target parse_target(std::string_view target) {
  Target out;
  auto mark = target.find('?');
  out.path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped; a name without "=" gets an empty value,
    // and a later duplicate overwrites an earlier one.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = percent_decode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    out.query[name] = value;
  }
  return out;
}

bool is_preflight(const HttpCall& call) {
  // OPTIONS alone is not a preflight; both CORS request headers must be present and non-empty.
  return call.method == "OPTIONS" && !call.header("Origin").empty() &&
         !call.header("Access-Control-Request-Method").empty();
}

HttpReply preflight_reply(const HttpCall& call) {
  HttpReply reply;
  reply.status = 204;
  reply.content_type.clear();
  reply.headers = cors_headers(call);
  reply.headers.emplace_back("Access-Control-Allow-Methods",
                             "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  std::string asked = call.header("Access-Control-Request-Headers");
  // The headers the browser asked for are echoed, otherwise "*".
  reply.headers.emplace_back("Access-Control-Allow-Headers", asked.empty() ? "*" : asked);
  // Browsers may cache this preflight answer for 600 seconds.
  reply.headers.emplace_back("Access-Control-Max-Age", "600");
  return reply;
}

std::vector<std::pair<std::string, std::string>> cors_headers(const HttpCall& call) {
  std::string origin = call.header("Origin");
  // An origin containing CR or LF gets no headers, so it cannot split the reply's header lines.
  if (origin.empty() || origin.find_first_of("\r\n") != std::string::npos) return {};
  // The origin is echoed rather than "*" because browsers refuse "*" when credentials are allowed;
  // "Vary: Origin" keeps caches from reusing one origin's reply for another.
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Credentials", "true"},
          {"Access-Control-Expose-Headers", "*"},
          {"Vary", "Origin"}};
}

}  // namespace talvane::localcloud
