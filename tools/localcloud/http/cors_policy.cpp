/*
 * Decides which origins may read answers and builds the matching CORS headers. cors_headers is the
 * one place the origin grant is made, and preflight_reply starts from it, so a preflight from an
 * origin that is not allowed gets a 204 with no Allow-Origin header and the browser does not go
 * on.
 */
#include "tools/localcloud/http/cors_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace talvane::localcloud {
namespace {

bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool is_allowed_origin(std::string_view origin) {
  if (origin == "talvane://localhost") return true;
  constexpr std::array<std::string_view, 2> kLoopback = {"http://127.0.0.1", "http://localhost"};
  for (std::string_view base : kLoopback) {
    if (!origin.starts_with(base)) continue;
    std::string_view rest = origin.substr(base.size());
    if (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)))) return true;
  }
  return false;
}

bool is_preflight(const HttpCall& call) {
  return call.method == "OPTIONS" && !call.header("Origin").empty() &&
         !call.header("Access-Control-Request-Method").empty();
}

HttpReply preflight_reply(const HttpCall& call) {
  HttpReply reply;
  reply.status = 204;
  // A 204 carries no body, so no content type is sent.
  reply.content_type.clear();
  reply.headers = cors_headers(call);
  reply.headers.emplace_back("Access-Control-Allow-Methods",
                             "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  std::string asked = call.header("Access-Control-Request-Headers");
  // The requested header list is echoed only when it holds letters, digits, '-', '_', commas and
  // spaces; otherwise, or when empty, a fixed list is sent, so no odd text is copied into a reply
  // header.
  bool plain = std::all_of(asked.begin(), asked.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == ',' || c == ' ';
  });
  reply.headers.emplace_back("Access-Control-Allow-Headers",
                             asked.empty() || !plain ? "authorization, content-type" : asked);
  // Browsers may cache this preflight answer for 600 seconds.
  reply.headers.emplace_back("Access-Control-Max-Age", "600");
  return reply;
}

std::vector<std::pair<std::string, std::string>> cors_headers(const HttpCall& call) {
  std::string origin = call.header("Origin");
  if (!is_allowed_origin(origin)) return {};
  // The grant echoes the caller's exact origin rather than "*", which browsers refuse when
  // credentials are allowed; Vary: Origin stops caches reusing the answer for another origin.
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Credentials", "true"},
          {"Access-Control-Expose-Headers", "Content-Range, Location, X-Supabase-Api-Version"},
          {"Vary", "Origin"}};
}

}  // namespace talvane::localcloud
