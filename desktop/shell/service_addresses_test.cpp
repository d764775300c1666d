#include "desktop/shell/service_addresses.h"

#include <map>

#include <gtest/gtest.h>

namespace talvane::desktop {
namespace {

ServiceAddresses from(std::map<std::string, std::string> env) {
  // The map is captured by value, so the lookup stays valid after from returns.
  return service_addresses_from_env([env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  });
}

TEST(ServiceAddresses, PassesPublicSettingsOnlyAndAllowsLoopbackHttpServicesOnly) {
  auto addresses = from({{"SUPABASE_URL", "http://127.0.0.1:41234/supabase/"},
                         {"SUPABASE_ANON_KEY", "anon"},
                         {"SUPABASE_SERVICE_ROLE_KEY", "secret"},
                         {"HOSTED_API_URL", "http://127.0.0.1:41234/hosted"},
                         {"TALVANE_WEB_SITE_URL", "http://127.0.0.1:41234/site"}});
  EXPECT_EQ(
      to_json(addresses).dump(),
      R"({"hostedApiUrl":"http://127.0.0.1:41234/hosted","supabasePublishableKey":"anon",)"
      R"("supabaseUrl":"http://127.0.0.1:41234/supabase","webSiteUrl":"http://127.0.0.1:41234/site"})");
  // Both services share one origin, so it appears once; the web site address is never a candidate.
  EXPECT_EQ(loopback_http_origins(addresses), std::vector<std::string>{"http://127.0.0.1:41234"});
}

TEST(ServiceAddresses, NothingSetIsNothingPassed) {
  EXPECT_EQ(to_json(from({})).dump(), "{}");
  struct Case {
    const char* url;
    std::vector<std::string> origins;
  };
  for (const auto& c : std::vector<Case>{{"https://auth.example.com", {}},
                                         {"http://evil.example:80/x", {}},
                                         {"http://127.0.0.1.evil.example/", {}},
                                         {"javascript:alert(1)", {}},
                                         {"http://localhost:9000", {"http://localhost:9000"}}}) {
    auto addresses = from({{"SUPABASE_URL", c.url}});
    EXPECT_EQ(loopback_http_origins(addresses), c.origins) << c.url;
  }
  // A file: address is dropped entirely rather than passed on as text.
  EXPECT_EQ(to_json(from({{"SUPABASE_URL", "file:///etc/passwd"}})).dump(), "{}");
}

}  // namespace
}  // namespace talvane::desktop
