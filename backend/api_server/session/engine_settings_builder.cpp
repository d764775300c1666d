/*
 * Builds a ready engine::Settings from engine defaults and a session start request, emitting a
 * perf trace event between stages. The steps run in order: base settings from the defaults and
 * devices, then credentials, app mode and the construction step, then the latency profile,
 * languages and voice. Any failure returns an Error, and the partly built settings are dropped.
 */
#include "backend/api_server/session/engine_settings_builder.h"

#include <chrono>

#include "common/console.h"

namespace talvane::api {
namespace {

using nlohmann::json;

// A credential member as text; missing or not text gives empty text.
std::string credential(const json& credentials, const char* name) {
  auto it = credentials.find(name);
  return it != credentials.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string engine_app_mode(const std::string& session_mode) {
  // Only "broadcasting" maps to "call"; every other mode, empty included, becomes "test".
  return session_mode == "broadcasting" ? "call" : "test";
}

Result<std::shared_ptr<engine::Settings>> build_engine_settings(
    const engine::Settings* defaults, const EngineSettingsRequest& request,
    engine::DeviceChoice& devices, const ApiPerfTrace* trace) {
  const auto started = std::chrono::steady_clock::now();
  auto emit = [&](std::string_view event, const std::vector<PerfField>& fields = {}) {
    // Every event is passed the same start time; with a null trace nothing is emitted.
    if (trace) trace->perf_trace(event, started, fields);
  };

  emit("build_engine_settings_start");
  // This check follows the start event, so a missing defaults object still leaves that event in
  // the trace.
  if (!defaults) return Error{"streaming.Settings is not available"};
  console_line("tts_provider_selected=cartesia");

  auto made = engine::make_session_settings(*defaults, devices);
  if (!made) return Error{made.error()};
  std::shared_ptr<engine::Settings> settings = std::move(*made);
  settings->on_ready = request.on_ready;
  emit("build_engine_settings_base");

  const json& credentials = request.live_credentials;
  // A missing openaiApiKey member fails here. One that is present but empty or not text fails at
  // the empty check below, with the same error.
  if (!credentials.is_object() || !credentials.contains("openaiApiKey")) {
    return Error{kCredentialsUnavailable};
  }
  settings->api_key = credential(credentials, "openaiApiKey");
  settings->deepgram_access_token = credential(credentials, "deepgramAccessToken");
  settings->cartesia_api_key = credential(credentials, "cartesiaApiKey");
  emit("build_engine_settings_credentials",
       {{"openai", !settings->api_key.empty()},
        {"deepgram_key", !settings->deepgram_api_key.empty()},
        {"deepgram_token", !settings->deepgram_access_token.empty()},
        {"cartesia", !settings->cartesia_api_key.empty()}});
  // The credential flags are traced before this check, so a failed start still records which keys
  // were present.
  if (settings->api_key.empty()) return Error{kCredentialsUnavailable};

  settings->app_mode = engine_app_mode(request.mode);
  if (auto status = engine::run_construction_step(*settings, devices); !status) {
    return Error{status.error()};
  }
  engine::apply_latency_profile(*settings, request.settings.latencyMode);

  settings->source_lang = language_to_code(request.settings.fromLanguage);
  settings->target_lang = language_to_code(request.settings.toLanguage);
  settings->source_lang_label = request.settings.fromLanguage;
  settings->target_lang_label = request.settings.toLanguage;
  settings->tts_voice = request.settings.voice;
  settings->voice_mode = "personal";
  // latency_mode and interpreter_profile are traced after apply_latency_profile, so the trace
  // shows the values it left.
  emit("build_engine_settings_post_init", {{"latency_mode", settings->latency_mode},
                                           {"interpreter_profile", settings->interpreter_profile},
                                           {"source_lang", settings->source_lang},
                                           {"source_lang_label", settings->source_lang_label},
                                           {"target_lang", settings->target_lang},
                                           {"target_lang_label", settings->target_lang_label}});

  const bool has_voice_id = !request.custom_voice_id.empty();
  emit("build_engine_settings_voice_from_start_contract", {{"has_voice_id", has_voice_id}});
  // A request without a custom voice id fails here even after every earlier step succeeded, since
  // voice_mode is always "personal".
  if (!has_voice_id) return Error{kPersonalVoiceRequired};
  settings->cartesia_voice_id = request.custom_voice_id;
  console_line("PERSONAL VOICE -> using cartesia voice engine");
  emit("build_engine_settings_done");
  return settings;
}

}  // namespace talvane::api
