#pragma once
// Deleting a personal voice at the voice provider that holds it.

#include <string>

#include "backend/net/http_client.h"

namespace talvane::account {

inline constexpr const char* kDefaultCartesiaApiUrl = "https://api.cartesia.ai";
inline constexpr const char* kDefaultElevenLabsApiUrl = "https://api.elevenlabs.io";
inline constexpr const char* kDefaultCartesiaVersion = "2025-04-16";

struct VoiceProviderSettings {
  std::string cartesia_api_key;
  std::string cartesia_version = kDefaultCartesiaVersion;
  std::string cartesia_api_url = kDefaultCartesiaApiUrl;
  std::string elevenlabs_api_key;
  std::string elevenlabs_api_url = kDefaultElevenLabsApiUrl;
};

// CARTESIA_API_KEY, CARTESIA_VERSION, CARTESIA_API_URL, ELEVENLABS_API_KEY, ELEVENLABS_API_URL.
VoiceProviderSettings read_voice_provider_settings();

// Deletes the voice at Cartesia when its key is set, else at ElevenLabs when that key is set,
// else nowhere. Failures are printed ("DELETE CARTESIA VOICE WARN:" and the like) and never
// stop the caller.
void delete_provider_voice(const net::HttpClient& http, const VoiceProviderSettings& settings,
                           const std::string& voice_id);

}  // namespace talvane::account
