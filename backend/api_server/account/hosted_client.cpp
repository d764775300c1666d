/*
 * Fetches short-lived provider credentials from the hosted service and relays personal-voice
 * requests, turning every outcome into a result value. Credentials are kept in one mutex-guarded
 * entry for one token, with a monotonic expiry derived from the answer's expiresAt or expiresIn. A
 * fresh call is made unless that entry has more than the 120 s margin left. When the call fails or
 * answers non-JSON, the entry for the same token is served whatever its age. The mutex is held
 * only around cache reads and writes, so concurrent callers may each reach the network.
 */
#include "backend/api_server/account/hosted_client.h"

#include <algorithm>

#include "common/bounded_json.h"
#include "common/console.h"
#include "common/text.h"

namespace talvane::api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUnavailable = "Translation credentials are unavailable";
constexpr auto kCacheMargin = 120s;
constexpr std::int64_t kMinLifetimeSeconds = 60;
constexpr std::int64_t kDefaultExpiresInSeconds = 900;
constexpr size_t kLoggedBodyChars = 240;
constexpr size_t kRelayedBodyChars = 500;

LiveCredentialsResult failed(int status, std::string error) {
  return {false, status, std::move(error), std::nullopt};
}

LiveCredentialsResult succeeded(json credentials) {
  return {true, 200, std::nullopt, std::move(credentials)};
}

bool has_text(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

std::string error_member(const json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("error");
  if (it == body.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A number member, zero when missing or not a number.
std::int64_t number_member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_number()) return 0;
  // The value is read as a double and truncated, so 900.9 becomes 900. A value that truncates to 0
  // counts as missing.
  return static_cast<std::int64_t>(it->get<double>());
}

}  // namespace

json LiveCredentialsResult::to_json() const {
  return {{"ok", ok},
          {"status_code", status_code},
          {"error", error ? json(*error) : json(nullptr)},
          {"credentials", credentials ? *credentials : json(nullptr)}};
}

int credentials_status_code(const std::string& error) {
  // Matching is case-insensitive and checked in order, so "Sign in for access" gives 401, not 403.
  auto text = ascii_lower(error);
  if (text.find("sign in") != std::string::npos ||
      text.find("session expired") != std::string::npos)
    return 401;
  if (text.find("not available") != std::string::npos || text.find("access") != std::string::npos)
    return 403;
  return 502;
}

HostedClient::HostedClient(const outside::HostedServiceClient& hosted, const ApiPerfTrace* trace,
                           const Clock& clock)
    : hosted_(hosted), trace_(trace), clock_(clock) {}

void HostedClient::trace(std::string_view event,
                         std::optional<std::chrono::steady_clock::time_point> started,
                         const std::vector<PerfField>& fields) const {
  if (trace_) trace_->perf_trace(event, started, fields);
}

std::int64_t HostedClient::unix_now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count();
}

std::optional<json> HostedClient::cached_for(const std::string& token,
                                             std::optional<std::chrono::seconds> min_left) const {
  std::lock_guard lock(cache_mutex_);
  if (!cache_ || cache_->token != token) return std::nullopt;
  // The entry must have strictly more than min_left: with the 120 s margin, 121 s left hits and
  // 120 s left misses.
  if (min_left && cache_->expiry - clock_.monotonic() <= *min_left) return std::nullopt;
  return cache_->credentials;
}

void HostedClient::invalidate_live_credentials_cache() {
  std::lock_guard lock(cache_mutex_);
  cache_.reset();
}

LiveCredentialsResult HostedClient::fetch_hosted_live_credentials_result(const std::string& token,
                                                                         bool force_refresh) {
  // An empty token never reaches the hosted service.
  if (token.empty()) return failed(401, "Sign in to start translation");
  if (!force_refresh) {
    if (auto cached = cached_for(token, kCacheMargin)) {
      trace("live_credentials_cache_hit", std::nullopt, {});
      return succeeded(std::move(*cached));
    }
  }

  // The call failed or its body was not JSON: cached credentials of this token still serve,
  // whatever their age, unless the caller wants fresh ones.
  auto fall_back = [&](const std::string& error) {
    console_line("HOSTED LIVE CREDENTIALS FETCH WARN: " + error);
    if (!force_refresh) {
      // Without a margin, cached_for ignores expiry, so even an expired entry for this token
      // answers here.
      if (auto cached = cached_for(token, std::nullopt)) return succeeded(std::move(*cached));
    }
    return failed(502, kUnavailable);
  };

  trace("live_credentials_request_start", std::nullopt,
        {{"has_token", true}, {"force_refresh", force_refresh}});
  const auto started = std::chrono::steady_clock::now();
  // No lock is held across this network call.
  auto sent = hosted_.post_live_credentials(token);
  if (!sent) {
    trace("live_credentials_response", started, {{"status", "error"}});
    return fall_back(sent.error());
  }
  const auto status = static_cast<int>(sent->status);
  trace("live_credentials_response", started, {{"status", status}});
  auto body = parse_json_bounded(sent->body);

  // An HTTP error status is relayed as such and never falls back to the cache. A non-JSON error
  // body gives no "error" member and so the generic sentence.
  if (status >= 400) {
    console_line("HOSTED LIVE CREDENTIALS HTTP ERROR: " + std::to_string(status) + " " +
                 sent->body.substr(0, kLoggedBodyChars));
    auto error = error_member(body);
    return failed(status, error.empty() ? "Translation could not be started" : error);
  }
  if (body.is_discarded()) return fall_back("the answer is not JSON");
  // Only an explicit "ok": false counts as a refusal; a body without "ok" is read as a success.
  if (!body.is_object() || (body.contains("ok") && body["ok"] == false)) {
    auto error = error_member(body);
    console_line("HOSTED LIVE CREDENTIALS ERROR: " +
                 (body.is_object() ? error : sent->body.substr(0, kLoggedBodyChars)));
    return failed(502, error.empty() ? kUnavailable : error);
  }
  auto credentials = body.value("credentials", json());
  // Only the OpenAI key is required; the other provider credentials are merely reported in the
  // trace.
  if (!credentials.is_object() || !has_text(credentials, "openaiApiKey")) {
    return failed(502, kUnavailable);
  }
  trace("live_credentials_payload", std::nullopt,
        {{"has_openai_key", true},
         {"has_deepgram_token", has_text(credentials, "deepgramAccessToken")},
         {"has_cartesia_key", has_text(credentials, "cartesiaApiKey")}});

  const auto now = unix_now();
  auto expires_at = number_member(body, "expiresAt");
  if (expires_at == 0) {
    auto expires_in = number_member(body, "expiresIn");
    // Wall-clock seconds. With no expiresAt and no expiresIn, expires_at is now + 900.
    expires_at = now + (expires_in == 0 ? kDefaultExpiresInSeconds : expires_in);
  }
  // The wall-clock remainder becomes a monotonic lifetime of at least 60 s. An expiresAt 30 s
  // ahead, or already past, still gives 60 s.
  const auto lifetime = std::chrono::seconds(std::max(kMinLifetimeSeconds, expires_at - now));
  {
    std::lock_guard lock(cache_mutex_);
    // The cache holds one entry, so a different token's credentials are replaced.
    cache_ = CachedCredentials{token, credentials, clock_.monotonic() + lifetime};
  }
  return succeeded(std::move(credentials));
}

HostedAnswer HostedClient::proxy_hosted_custom_voice_request(
    const ApiRequest& request, const outside::HostedCall& call) const {
  // Only the request's token is forwarded; its body and other headers are not.
  const std::string token = request.context.token.value_or("");
  if (token.empty()) {
    return {{{"ok", false}, {"error", "Sign in to manage personal voice"}}, 401};
  }
  auto sent = hosted_.send(call, token);
  // A transport failure becomes 502 with the client's error text.
  if (!sent) return {{{"ok", false}, {"error", sent.error()}}, 502};
  const auto status = static_cast<int>(sent->status);
  auto body = parse_json_bounded(sent->body);
  if (body.is_discarded()) {
    // A non-JSON body is relayed as text, truncated to 500 chars, with the hosted status kept. An
    // empty body gets a fixed sentence instead.
    auto text = sent->body.substr(0, kRelayedBodyChars);
    return {{{"ok", false}, {"error", text.empty() ? "Hosted custom voice request failed" : text}},
            status};
  }
  // Valid JSON that is not an object, such as an array, is refused but keeps the hosted status.
  if (!body.is_object()) {
    return {{{"ok", false}, {"error", "Hosted custom voice request returned an invalid response"}},
            status};
  }
  return {std::move(body), status};
}

}  // namespace talvane::api
