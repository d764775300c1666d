/*
 * Reads the service settings from environment variables into a ServiceConfig, starting from the
 * struct's defaults. read_hosted_api_url stands apart, and its result is passed into
 * read_service_config. url_origin cuts a URL down to its scheme and authority.
 */
#include "backend/api_server/http/service_config.h"

#include <sstream>

#include "common/env.h"
#include "common/text.h"

namespace talvane::api {
namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string read_hosted_api_url() {
  auto url = env_get("HOSTED_API_URL");
  // A HOSTED_API_URL that is set but blank falls through to PUBLIC_APP_URL as if it were unset.
  if (!url || trim(*url).empty()) url = env_get("PUBLIC_APP_URL");
  if (!url || trim(*url).empty()) return kDefaultHostedApiUrl;
  return without_trailing_slashes(trim(*url));
}

std::string url_origin(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, host_end);
}

Result<ServiceConfig> read_service_config(std::string hosted_api_url) {
  ServiceConfig config;
  config.api_host = env_or("API_HOST", "127.0.0.1");
  if (auto status = read_env_int("API_PORT", config.api_port); !status)
    return Error{status.error()};
  // read_env_int only checks that the value parses, so this range check is what rejects a value
  // like 70000. Port 0 passes.
  if (config.api_port < 0 || config.api_port > 65535) {
    return Error{"API_PORT must be a port number, not '" + std::to_string(config.api_port) + "'"};
  }
  config.hosted_api_url = std::move(hosted_api_url);

  if (auto origin = env_get("FRONTEND_ORIGIN"); origin && !trim(*origin).empty()) {
    config.frontend_origin = trim(*origin);
  }
  std::stringstream origins(env_or("HOSTED_WEB_ORIGINS", kDefaultHostedWebOrigins));
  // Each comma-separated entry is trimmed and stripped of trailing slashes, and empty entries are
  // skipped. For example, "a/, ,b" gives "a" and "b".
  for (std::string origin; std::getline(origins, origin, ',');) {
    origin = without_trailing_slashes(trim(origin));
    if (!origin.empty()) config.hosted_web_origins.push_back(origin);
  }

  // The TALVANE_ variable wins when it is set; otherwise the plain name decides, otherwise the
  // value is false.
  config.debug = env_flag("TALVANE_DEBUG", env_flag("DEBUG", false));
  config.performance_debug =
      env_flag("TALVANE_PERFORMANCE_DEBUG", env_flag("PERFORMANCE_DEBUG", false));

  struct NumberSetting {
    const char* name;
    double* target;
  };
  for (auto [name, target] :
       {NumberSetting{"AUTH_USER_CACHE_TTL_SEC", &config.auth_user_cache_ttl_sec},
        NumberSetting{"MAX_SESSION_SECONDS", &config.max_session_seconds},
        NumberSetting{"IDLE_WARNING_SECONDS", &config.idle_warning_seconds},
        NumberSetting{"IDLE_STOP_GRACE_SECONDS", &config.idle_stop_grace_seconds}}) {
    // The first number that fails to parse ends the read with its error. Earlier targets were
    // already written, but the whole config is discarded.
    if (auto status = read_env_number(name, *target); !status) return Error{status.error()};
  }
  return config;
}

}  // namespace talvane::api
