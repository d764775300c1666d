#pragma once
// Cross-origin rules: which page origins may read the service's answers, and the headers that
// say so on every response.

#include <set>
#include <string>

#include "backend/api_server/http/api_types.h"
#include "backend/api_server/http/service_config.h"

namespace talvane::api {

// The desktop web view serves the interface from these origins, and any subdomain of its local
// host name.
inline constexpr const char* kWebViewSchemeOrigin = "talvane://localhost";
inline constexpr const char* kWebViewHttpOrigin = "http://talvane.localhost";
inline constexpr const char* kWebViewHttpsOrigin = "https://talvane.localhost";
inline constexpr const char* kWebViewLocalDomainSuffix = ".talvane.localhost";
inline constexpr const char* kFallbackOrigin = "http://localhost:1420";

class OriginPolicy {
 public:
  explicit OriginPolicy(const ServiceConfig& config);

  // The request's origin when it is allowed, else the fallback "http://localhost:1420".
  std::string get_allowed_origin(const std::string& origin) const;
  bool is_allowed(const std::string& origin) const;
  const std::set<std::string>& frontend_origins() const { return allowed_; }

  // Sets the five cross-origin headers on a response.
  void add_cors_headers(ApiResponse& response, const std::string& request_origin) const;

 private:
  std::set<std::string> allowed_;
};

}  // namespace talvane::api
