#pragma once
// The service's configuration, read from the environment once at start.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvane::api {

inline constexpr const char* kDefaultHostedApiUrl = "https://api.talvane.app";
inline constexpr const char* kDefaultHostedWebOrigins =
    "https://talvane.app,https://www.talvane.app";

struct ServiceConfig {
  std::string api_host = "127.0.0.1";
  int api_port = 8790;
  std::string hosted_api_url = kDefaultHostedApiUrl;  // without a trailing "/"
  std::optional<std::string> frontend_origin;
  // The public web site and its "www" variant (HOSTED_WEB_ORIGINS, comma-separated); the hosted
  // API's own origin is added from hosted_api_url.
  std::vector<std::string> hosted_web_origins;
  bool debug = false;
  bool performance_debug = false;
  double auth_user_cache_ttl_sec = 45;
  double max_session_seconds = 7200;
  double idle_warning_seconds = 60;
  double idle_stop_grace_seconds = 60;
};

// HOSTED_API_URL, else PUBLIC_APP_URL, else the built-in address; a trailing "/" is dropped.
std::string read_hosted_api_url();

// Reads every variable; a value that does not parse is an error naming the variable.
Result<ServiceConfig> read_service_config(std::string hosted_api_url);

// "scheme://host[:port]" of a URL, or empty when it has none.
std::string url_origin(const std::string& url);

}  // namespace talvane::api
