/*
 * Builds and adjusts the engine's settings record. settings_from_environment starts from the
 * record's defaults and overwrites each field whose variable is set: text fields first, then
 * device references, then whole numbers and decimal numbers through tables of field pointers.
 * apply_latency_profile copies one of two fixed profiles into the record's segmenting and timing
 * fields. Small helpers parse device references, join provider URLs and normalise language and
 * latency-mode text.
 */
#include "backend/engine/core/settings.h"

#include "common/env.h"
#include "common/text.h"

namespace talvane::engine {

namespace {

// The field's current value is the fallback, so an unset variable leaves the default in place.
void read_text(std::string& field, const char* name) {
  field = env_or(name, field);
}

// The segmenting and timing values of one translation mode.
struct LatencyProfile {
  const char* latency_mode;
  const char* interpreter_profile;
  int chunk_ms;
  const char* deepgram_endpointing;
  const char* translation_model;
  double tick_sec;
  int min_chunk_words;
  int segment_soft_words;
  int segment_max_words;
  int short_utterance_max_words;
  double short_pause_sec;
  double silence_flush_sec;
  double phrase_pause_sec;
  double max_segment_wait_sec;
  double interim_commit_sec;
  double stable_interim_sec;
};

// This profile differs from the fast one only in interpreter_profile, short_pause_sec (0.3 vs
// 0.25) and silence_flush_sec (0.45 vs 0.3).
constexpr LatencyProfile kLabProfile{
    .latency_mode = "lab",
    .interpreter_profile = "balanced",
    .chunk_ms = 10,
    .deepgram_endpointing = "55",
    .translation_model = "gpt-4.1-nano",
    .tick_sec = 0.006,
    .min_chunk_words = 1,
    .segment_soft_words = 10,
    .segment_max_words = 18,
    .short_utterance_max_words = 4,
    .short_pause_sec = 0.3,
    .silence_flush_sec = 0.45,
    .phrase_pause_sec = 0.3,
    .max_segment_wait_sec = 1.2,
    .interim_commit_sec = 0,
    .stable_interim_sec = 0,
};

// The interpreter profile cuts on shorter pauses; the label stays "lab" for the traces.
constexpr LatencyProfile kFastInterpreterProfile{
    .latency_mode = "lab",
    .interpreter_profile = "fast",
    .chunk_ms = 10,
    .deepgram_endpointing = "55",
    .translation_model = "gpt-4.1-nano",
    .tick_sec = 0.006,
    .min_chunk_words = 1,
    .segment_soft_words = 10,
    .segment_max_words = 18,
    .short_utterance_max_words = 4,
    .short_pause_sec = 0.25,
    .silence_flush_sec = 0.3,
    .phrase_pause_sec = 0.3,
    .max_segment_wait_sec = 1.2,
    .interim_commit_sec = 0,
    .stable_interim_sec = 0,
};

}  // namespace

// For example, " 3 " trims to "3" and gives index 3 when parse_whole_number accepts it, while "USB
// Mic" gives a name. Blank text gives nothing.
std::optional<DeviceRef> parse_device_ref(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto index = parse_whole_number(trimmed)) return DeviceRef(*index);
  return DeviceRef(trimmed);
}

// Every variable is read into a local record. The first numeric variable that fails to parse
// returns its error, and the partly filled record is dropped.
Result<Settings> settings_from_environment() {
  Settings settings;
  read_text(settings.deepgram_api_url, "DEEPGRAM_API_URL");
  read_text(settings.openai_base_url, "OPENAI_BASE_URL");
  read_text(settings.cartesia_api_url, "CARTESIA_API_URL");
  read_text(settings.elevenlabs_api_url, "ELEVENLABS_API_URL");
  read_text(settings.source_lang, "SOURCE_LANG");
  read_text(settings.target_lang, "TARGET_LANG");
  read_text(settings.source_lang_label, "SOURCE_LANG_LABEL");
  read_text(settings.target_lang_label, "TARGET_LANG_LABEL");
  read_text(settings.deepgram_model, "DEEPGRAM_MODEL");
  read_text(settings.deepgram_endpointing, "DEEPGRAM_ENDPOINTING");
  settings.debug_audio = env_flag("STREAMING_DEBUG_AUDIO", false);
  read_text(settings.translation_model, "TRANSLATION_MODEL");
  read_text(settings.tts_voice, "MAC_TTS_VOICE");
  // VOICE_MODE wins. VOICE_MODE_ID is used only when VOICE_MODE is unset, and the record's default
  // only when both are unset.
  settings.voice_mode = env_or("VOICE_MODE", env_or("VOICE_MODE_ID", settings.voice_mode));
  read_text(settings.cartesia_voice_id, "CARTESIA_VOICE_ID");
  read_text(settings.cartesia_model, "CARTESIA_MODEL");
  read_text(settings.cartesia_version, "CARTESIA_VERSION");
  read_text(settings.elevenlabs_voice_id, "ELEVENLABS_VOICE_ID");
  read_text(settings.elevenlabs_model, "ELEVENLABS_MODEL");
  read_text(settings.app_mode, "APP_MODE");
  // The fallback is empty text, which parse_device_ref turns into no device, so an unset variable
  // leaves the device unset.
  settings.input_device = parse_device_ref(env_or("AUDIO_INPUT_DEVICE", ""));
  settings.output_device = parse_device_ref(env_or("AUDIO_OUTPUT_DEVICE", ""));

  // Pointers into the local record let one loop read every integer field. Table order sets which
  // bad variable is reported when several are bad.
  const std::pair<int*, const char*> whole_numbers[] = {
      {&settings.sample_rate, "AUDIO_SAMPLE_RATE"},
      {&settings.chunk_ms, "AUDIO_CHUNK_MS"},
      {&settings.min_chunk_words, "STREAMING_MIN_CHUNK_WORDS"},
      {&settings.max_chunk_words, "STREAMING_MAX_CHUNK_WORDS"},
      {&settings.unstable_tail_words, "STREAMING_UNSTABLE_TAIL_WORDS"},
      {&settings.audio_silence_peak_threshold, "STREAMING_AUDIO_SILENCE_PEAK_THRESHOLD"},
      {&settings.max_parallel_tts, "STREAMING_MAX_PARALLEL_TTS"},
      {&settings.segment_soft_words, "STREAMING_SEGMENT_SOFT_WORDS"},
      {&settings.segment_max_words, "STREAMING_SEGMENT_MAX_WORDS"},
      {&settings.short_utterance_max_words, "STREAMING_SHORT_UTTERANCE_MAX_WORDS"},
  };
  // read_env_int writes through the pointer only as far as its own contract allows; a failed
  // status ends the whole read.
  for (auto [field, name] : whole_numbers) {
    if (auto status = read_env_int(name, *field); !status) return Error{status.error()};
  }
  const std::pair<double*, const char*> numbers[] = {
      {&settings.delay_sec, "STREAMING_DELAY_SEC"},
      {&settings.tick_sec, "STREAMING_TICK_SEC"},
      {&settings.silence_flush_sec, "STREAMING_SILENCE_FLUSH_SEC"},
      {&settings.utterance_pause_sec, "STREAMING_UTTERANCE_PAUSE_SEC"},
      {&settings.interim_commit_sec, "STREAMING_INTERIM_COMMIT_SEC"},
      {&settings.short_pause_sec, "STREAMING_SHORT_PAUSE_SEC"},
      {&settings.stable_interim_sec, "STREAMING_STABLE_INTERIM_SEC"},
      {&settings.phrase_pause_sec, "STREAMING_PHRASE_PAUSE_SEC"},
      {&settings.max_segment_wait_sec, "STREAMING_MAX_SEGMENT_WAIT_SEC"},
  };
  for (auto [field, name] : numbers) {
    if (auto status = read_env_number(name, *field); !status) return Error{status.error()};
  }
  return settings;
}

// Only the base is trimmed: a base ending in "v1//" joined with "/x" gives "v1/x". The path is
// appended as given, so a path without a leading slash is joined directly to the base.
std::string provider_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

bool is_automatic_language(std::string_view source_lang) {
  // Trimmed and ASCII-lowercased first, so " Auto-Detect " matches.
  const std::string lang = ascii_lower(trim(source_lang));
  return lang == "auto" || lang == "auto-detect" || lang == "autodetect" || lang == "multi";
}

std::string normalize_user_latency_mode(std::string_view value) {
  // Any text other than "fast_interpreter" (after trimming and lowercasing), including empty text,
  // maps to "lab".
  return ascii_lower(trim(value)) == "fast_interpreter" ? "fast_interpreter" : "lab";
}

void apply_latency_profile(Settings& settings, std::string_view latency_mode) {
  // The mode is normalised here too, so a caller may pass raw user text such as " FAST_INTERPRETER
  // ".
  const LatencyProfile& profile = normalize_user_latency_mode(latency_mode) == "fast_interpreter"
                                      ? kFastInterpreterProfile
                                      : kLabProfile;
  // Both profiles carry the label "lab", so only interpreter_profile tells them apart in traces.
  settings.latency_mode = profile.latency_mode;
  settings.interpreter_profile = profile.interpreter_profile;
  settings.chunk_ms = profile.chunk_ms;
  settings.deepgram_endpointing = profile.deepgram_endpointing;
  settings.translation_model = profile.translation_model;
  settings.tick_sec = profile.tick_sec;
  settings.min_chunk_words = profile.min_chunk_words;
  settings.segment_soft_words = profile.segment_soft_words;
  settings.segment_max_words = profile.segment_max_words;
  settings.short_utterance_max_words = profile.short_utterance_max_words;
  settings.short_pause_sec = profile.short_pause_sec;
  settings.silence_flush_sec = profile.silence_flush_sec;
  settings.phrase_pause_sec = profile.phrase_pause_sec;
  settings.max_segment_wait_sec = profile.max_segment_wait_sec;
  settings.interim_commit_sec = profile.interim_commit_sec;
  settings.stable_interim_sec = profile.stable_interim_sec;
}

}  // namespace talvane::engine
