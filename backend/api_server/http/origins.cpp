/*
 * Decides which page origins count as allowed and puts the cross-origin headers on responses. The
 * constructor builds the allowed set once, from the built-in web-view and local development
 * origins plus the configured ones. is_allowed first looks for an exact match in that set, then
 * accepts any origin ending in the web-view subdomain suffix. add_cors_headers echoes an allowed
 * origin back, or sends the fallback origin instead.
 */
#include "backend/api_server/http/origins.h"

namespace talvane::api {

OriginPolicy::OriginPolicy(const ServiceConfig& config)
    : allowed_{kWebViewSchemeOrigin,    kWebViewHttpOrigin,      kWebViewHttpsOrigin,
               "http://127.0.0.1:1420", "http://localhost:1420", "http://127.0.0.1:5173",
               "http://localhost:5173"} {
  for (const auto& origin : config.hosted_web_origins) allowed_.insert(origin);
  // url_origin returns empty for a URL without "://", so such a hosted address adds nothing rather
  // than an empty entry.
  if (auto hosted = url_origin(config.hosted_api_url); !hosted.empty()) allowed_.insert(hosted);
  if (config.frontend_origin) allowed_.insert(*config.frontend_origin);
}

bool OriginPolicy::is_allowed(const std::string& origin) const {
  if (origin.empty()) return false;
  if (allowed_.count(origin)) return true;
  const std::string suffix = kWebViewLocalDomainSuffix;
  return origin.size() > suffix.size() &&
         origin.compare(origin.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string OriginPolicy::get_allowed_origin(const std::string& origin) const {
  return is_allowed(origin) ? origin : std::string(kFallbackOrigin);
}

void OriginPolicy::add_cors_headers(ApiResponse& response,
                                    const std::string& request_origin) const {
  const std::pair<const char*, std::string> headers[] = {
      {"Access-Control-Allow-Origin", get_allowed_origin(request_origin)},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers",
       "Content-Type, Authorization, X-Talvane-Desktop-Version, X-Talvane-Desktop-Platform"},
      {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"},
      {"Access-Control-Allow-Private-Network", "true"},
  };
  // A header already present under the same name has its value overwritten, every copy if it
  // repeats, instead of getting a second one. Calling this twice on one response therefore still
  // leaves one set.
  for (const auto& [name, value] : headers) {
    bool replaced = false;
    for (auto& existing : response.headers) {
      if (existing.first == name) {
        existing.second = value;
        replaced = true;
      }
    }
    if (!replaced) response.headers.emplace_back(name, value);
  }
}

}  // namespace talvane::api
