#pragma once
// The engine settings record of one translation session. One record is created per session and
// shared by reference (std::shared_ptr) by every engine component of that session, so a later
// change of a field (a live language change, a lowered sample rate) is seen at the next read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace talvane::engine {

// A capture or playback device: an index into the audio library's device list, or a name.
using DeviceRef = std::variant<int, std::string>;

struct Settings {
  std::string api_key;
  // Where the providers are: their public hosts unless the environment says otherwise (tests point
  // them at a local stand-in on loopback).
  std::string deepgram_api_url = "wss://api.deepgram.com";
  std::string openai_base_url = "https://api.openai.com/v1";
  std::string cartesia_api_url = "https://api.cartesia.ai";
  std::string elevenlabs_api_url = "https://api.elevenlabs.io";
  std::string deepgram_api_key;
  std::string deepgram_access_token;
  std::string source_lang = "ru";
  std::string target_lang = "en";
  std::string source_lang_label = "Auto-detect";
  std::string target_lang_label = "English";
  int sample_rate = 48000;
  int channels = 1;
  std::string dtype = "int16";
  int chunk_ms = 20;
  std::string deepgram_model = "nova-3";
  std::string deepgram_endpointing = "300";
  bool debug_audio = false;
  std::string translation_model = "gpt-4.1-mini";
  std::string tts_voice = "Calm";
  std::string voice_mode = "personal";
  std::string cartesia_api_key;
  std::string cartesia_voice_id;
  std::string cartesia_model = "sonic-3.5";
  std::string cartesia_version = "2025-04-16";
  std::string elevenlabs_api_key;
  std::string elevenlabs_voice_id;
  std::string elevenlabs_model = "eleven_flash_v2_5";
  std::string app_mode = "test";
  std::function<void()> on_ready;
  std::optional<DeviceRef> input_device;
  std::optional<DeviceRef> output_device;
  double delay_sec = 0.8;
  int min_chunk_words = 4;
  int max_chunk_words = 12;
  int unstable_tail_words = 2;
  double tick_sec = 0.03;
  double silence_flush_sec = 1.0;
  int audio_silence_peak_threshold = 250;
  int max_parallel_tts = 1;
  double utterance_pause_sec = 1.2;
  int segment_soft_words = 12;
  int segment_max_words = 22;
  double interim_commit_sec = 1.1;
  int short_utterance_max_words = 5;
  double short_pause_sec = 0.35;
  double stable_interim_sec = 0.30;
  double phrase_pause_sec = 0.95;
  double max_segment_wait_sec = 3.2;

  // Labels recorded by apply_latency_profile; they appear only in diagnostic traces.
  std::string latency_mode;
  std::string interpreter_profile;

  // Frames in one capture block: max(1, sample_rate * chunk_ms / 1000).
  int chunk_frames() const {
    int frames = static_cast<int>(static_cast<long long>(sample_rate) * chunk_ms / 1000);
    return frames > 1 ? frames : 1;
  }
};

// The record's defaults with the environment applied. Meant to be read once when the backend
// starts; every session then starts from a copy. A numeric variable that does not parse gives
// an error naming the variable. An empty variable counts as unset.
Result<Settings> settings_from_environment();

// A device variable's value: empty or blank gives none, a whole number gives a device index, any
// other text is a device name.
std::optional<DeviceRef> parse_device_ref(std::string_view text);

// A provider's base URL (trailing slashes ignored) followed by `path`.
std::string provider_url(std::string_view base, std::string_view path);

// Whether the source language asks for automatic detection: "auto", "auto-detect", "autodetect"
// or "multi", trimmed and in any case.
bool is_automatic_language(std::string_view source_lang);

// The two translation modes the engine knows: "fast_interpreter", and "lab" for anything else
// (an empty value included).
std::string normalize_user_latency_mode(std::string_view value);

// Writes the segmenting and timing values of the mode's latency profile into the record and
// records the `latency_mode` and `interpreter_profile` labels. A mode other than
// "fast_interpreter" gets the "lab" profile. Languages, credentials, devices and voice are left
// alone.
void apply_latency_profile(Settings& settings, std::string_view latency_mode);

}  // namespace talvane::engine
