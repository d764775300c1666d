/*
 * Reads the voice-provider keys and URLs from the environment and deletes a voice at no more than
 * one provider. Cartesia is used when its key is set, otherwise ElevenLabs when its key is set.
 * Each request is a single DELETE with an eight-second timeout, and its outcome is only printed.
 */
#include "backend/account/voice_deletion.h"

#include <chrono>

#include "common/console.h"
#include "common/env.h"
#include "common/text.h"
#include "backend/outside/account_service_client.h"

namespace talvane::account {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeleteTimeout = 8s;
constexpr size_t kBodyExcerptChars = 300;

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

net::HttpRequest delete_request(std::string url) {
  net::HttpRequest request;
  request.method = net::Method::kDelete;
  request.url = std::move(url);
  request.timeout = kDeleteTimeout;
  return request;
}

}  // namespace

VoiceProviderSettings read_voice_provider_settings() {
  VoiceProviderSettings settings;
  settings.cartesia_api_key = env_or("CARTESIA_API_KEY", "");
  settings.cartesia_version = env_or("CARTESIA_VERSION", kDefaultCartesiaVersion);
  settings.cartesia_api_url =
      without_trailing_slash(env_or("CARTESIA_API_URL", kDefaultCartesiaApiUrl));
  settings.elevenlabs_api_key = env_or("ELEVENLABS_API_KEY", "");
  settings.elevenlabs_api_url =
      without_trailing_slash(env_or("ELEVENLABS_API_URL", kDefaultElevenLabsApiUrl));
  return settings;
}

void delete_provider_voice(const net::HttpClient& http, const VoiceProviderSettings& settings,
                           const std::string& voice_id) {
  if (voice_id.empty()) return;
  // Percent-encoding keeps the id a single path segment.
  const auto escaped = percent_encode(voice_id);
  // A set Cartesia key ends the function after its request even when that request failed, so
  // ElevenLabs is never tried as a fallback.
  if (!settings.cartesia_api_key.empty()) {
    auto request = delete_request(settings.cartesia_api_url + "/voices/" + escaped);
    request.headers = {{"Authorization", "Bearer " + settings.cartesia_api_key},
                       {"Cartesia-Version", settings.cartesia_version}};
    auto sent = http.send(request);
    if (!sent) {
      console_line("DELETE CARTESIA VOICE ERROR: " + sent.error());
    } else if (sent->status != 200 && sent->status != 204 && sent->status != 404) {
      // Only the first 300 bytes of the response body are printed.
      console_line("DELETE CARTESIA VOICE WARN: " + std::to_string(sent->status) + " " +
                   sent->body.substr(0, kBodyExcerptChars));
    }
    return;
  }
  if (!settings.elevenlabs_api_key.empty()) {
    auto request = delete_request(settings.elevenlabs_api_url + "/v1/voices/" + escaped);
    request.headers = {{"xi-api-key", settings.elevenlabs_api_key}};
    auto sent = http.send(request);
    if (!sent) {
      console_line("DELETE ELEVENLABS VOICE ERROR: " + sent.error());
    } else if (sent->status != 200 && sent->status != 204) {
      console_line("DELETE ELEVENLABS VOICE WARN: " + std::to_string(sent->status) + " " +
                   sent->body.substr(0, kBodyExcerptChars));
    }
  }
}

}  // namespace talvane::account
