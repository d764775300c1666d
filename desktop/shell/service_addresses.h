#pragma once
// Where the page finds the account service, the hosted service and the product web site when they
// are not the ones built into it: a run against local stand-ins sets them in the environment
// (SUPABASE_URL, SUPABASE_ANON_KEY, HOSTED_API_URL, TALVANE_WEB_SITE_URL), the same settings
// talvane-api reads. Only public values travel: the account service's client key is public by
// design, and its service key is never read here.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvane::desktop {

struct ServiceAddresses {
  std::string supabase_url;
  std::string supabase_publishable_key;
  std::string hosted_api_url;
  std::string web_site_url;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

ServiceAddresses service_addresses_from_env(const EnvLookup& lookup);

// The members that are set, under the names the page uses.
nlohmann::json to_json(const ServiceAddresses& addresses);

// The origins of the services the page calls that are plain http on loopback: the content
// security policy lets the page reach these and no other plain-http address.
std::vector<std::string> loopback_http_origins(const ServiceAddresses& addresses);

}  // namespace talvane::desktop
