#pragma once
// The service's client of the hosted service: short-lived provider credentials for translation
// sessions (cached per user token) and the relay of personal-voice requests. Every failure comes
// back as a result with "ok" false and a sentence, never as an exception.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/api_server/http/api_trace_events.h"
#include "backend/api_server/http/api_types.h"
#include "common/clock.h"
#include "backend/outside/hosted_service_client.h"

namespace talvane::api {

struct LiveCredentialsResult {
  bool ok = false;
  int status_code = 502;
  std::optional<std::string> error;
  std::optional<nlohmann::json> credentials;  // "openaiApiKey", "deepgramAccessToken", ...

  // {"ok", "status_code", "error", "credentials"}
  nlohmann::json to_json() const;
};

// The status a session start answers with when live credentials failed: 401 for a sign-in
// problem, 403 for missing access, else 502.
int credentials_status_code(const std::string& error);

// A relayed hosted answer: its JSON object and its status.
using HostedAnswer = std::pair<nlohmann::json, int>;

class HostedClient {
 public:
  // `trace` may be null (no trace lines).
  HostedClient(const outside::HostedServiceClient& hosted, const ApiPerfTrace* trace,
               const Clock& clock = system_clock());

  // Credentials for the user of `token`; cached ones when they have more than 120 s left and
  // `force_refresh` is off, and as a fallback while the hosted service cannot be reached.
  LiveCredentialsResult fetch_hosted_live_credentials_result(const std::string& token,
                                                             bool force_refresh = false);
  void invalidate_live_credentials_cache();

  // Relays one personal-voice request with the request's own token and nothing else of it.
  HostedAnswer proxy_hosted_custom_voice_request(const ApiRequest& request,
                                                 const outside::HostedCall& call) const;

 private:
  struct CachedCredentials {
    std::string token;
    nlohmann::json credentials;
    Clock::MonotonicTime expiry;
  };
  std::optional<nlohmann::json> cached_for(const std::string& token,
                                           std::optional<std::chrono::seconds> min_left) const;
  void trace(std::string_view event, std::optional<std::chrono::steady_clock::time_point> started,
             const std::vector<PerfField>& fields) const;
  std::int64_t unix_now() const;

  const outside::HostedServiceClient& hosted_;
  const ApiPerfTrace* trace_;
  const Clock& clock_;
  // Held only to read or replace the entry, never during a network call.
  mutable std::mutex cache_mutex_;
  std::optional<CachedCredentials> cache_;
};

}  // namespace talvane::api
