#include "desktop/shell/service_addresses.h"

#include <algorithm>
#include <regex>

namespace talvane::desktop {
namespace {

std::string setting(const EnvLookup& lookup, const char* name) {
  auto value = lookup(name);
  if (!value) return "";
  std::string text = *value;
  while (!text.empty() && (text.back() == '/' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

// Only http and https addresses are handed to the page.
std::string web_address(std::string url) {
  // rfind from position 0 tests only the prefix, case-sensitively; anything else becomes empty and
  // is then left out of the page's JSON.
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 ? url : "";
}

}  // namespace

ServiceAddresses service_addresses_from_env(const EnvLookup& lookup) {
  return {web_address(setting(lookup, "SUPABASE_URL")), setting(lookup, "SUPABASE_ANON_KEY"),
          web_address(setting(lookup, "HOSTED_API_URL")),
          web_address(setting(lookup, "TALVANE_WEB_SITE_URL"))};
}

nlohmann::json to_json(const ServiceAddresses& addresses) {
  nlohmann::json out = nlohmann::json::object();
  const std::pair<const char*, const std::string*> members[] = {
      {"supabaseUrl", &addresses.supabase_url},
      {"supabasePublishableKey", &addresses.supabase_publishable_key},
      {"hostedApiUrl", &addresses.hosted_api_url},
      {"webSiteUrl", &addresses.web_site_url}};
  for (const auto& [name, value] : members) {
    if (!value->empty()) out[name] = *value;
  }
  return out;
}

std::vector<std::string> loopback_http_origins(const ServiceAddresses& addresses) {
  static const std::regex loopback(R"(^(http://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?)(/.*)?$)");
  std::vector<std::string> origins;
  // The web site address is not considered, and a service sharing the other's origin is listed
  // once.
  for (const auto* url : {&addresses.supabase_url, &addresses.hosted_api_url}) {
    std::smatch match;
    if (!std::regex_match(*url, match, loopback)) continue;
    if (std::find(origins.begin(), origins.end(), match[1].str()) == origins.end())
      origins.push_back(match[1].str());
  }
  return origins;
}

}  // namespace talvane::desktop
