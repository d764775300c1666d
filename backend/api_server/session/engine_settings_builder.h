#pragma once
// Turns a session start (mode, the user's stored settings, the fetched provider credentials and
// the personal voice) into the engine settings record the session runs on.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/api_server/http/api_trace_events.h"
#include "backend/api_server/settings/translation_settings.h"
#include "common/result.h"
#include "backend/engine/core/device_choice.h"
#include "backend/engine/core/settings.h"

namespace talvane::api {

inline constexpr const char* kPersonalVoiceRequired =
    "Personal voice is required. Create your personal voice before starting translation.";
inline constexpr const char* kCredentialsUnavailable = "Translation credentials are unavailable";

struct EngineSettingsRequest {
  std::string mode;  // "testing" or "broadcasting"
  TranslationSettings settings;
  nlohmann::json live_credentials;  // "openaiApiKey", "deepgramAccessToken", "cartesiaApiKey"
  std::string custom_voice_id;      // trimmed; empty when the user has none
  std::function<void()> on_ready;
};

// The engine's app mode for a session mode: "call" plays into the virtual microphone, "test" to
// the user's own output.
std::string engine_app_mode(const std::string& session_mode);

// The steps in their order, each failure with the sentence the session shows. `defaults` is the
// engine's environment defaults, null when the engine could not load them. `trace` may be null.
Result<std::shared_ptr<engine::Settings>> build_engine_settings(
    const engine::Settings* defaults, const EngineSettingsRequest& request,
    engine::DeviceChoice& devices, const ApiPerfTrace* trace);

}  // namespace talvane::api
